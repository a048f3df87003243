// Numbers are written and read with a decimal point whatever the locale: every case below runs
// under German's decimal comma (scripts/setup makes de_DE.UTF-8), where printf would write "0,30",
// strtod read "12.3" as 12, and a transform would come out as "165,500000".
#include "text/number_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <string>

#include "platform/process_locale.hpp"
#include "project/project_text.hpp"
#include "slicing/slice_report.hpp"

namespace tolvane::text {
namespace {

// The process's locale set to German for one test, then back to "C".
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
      FAIL() << "the locale de_DE.UTF-8 is missing: scripts/setup test makes it";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, NumbersAreWrittenWithAPoint) {
  struct Case {
    double value;
    int decimals;
    const char* fixed;
    const char* shortest;
    const char* general;  // printf's %g
  };
  const Case cases[] = {
      {0.3, 2, "0.30", "0.3", "0.3"},
      {165.5, 6, "165.500000", "165.5", "165.5"},
      {-1e-7, 6, "-0.000000", "-1e-07", "-1e-07"},
      {1234567.25, 1, "1234567.2", "1234567.25", "1.23457e+06"},  // no grouping; ties to even as printf does
      {1e20, 0, "100000000000000000000", "1e+20", "1e+20"},
      {150, 0, "150", "150", "150"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.fixed);
    EXPECT_EQ(shortest_number(c.value), c.shortest);
    EXPECT_EQ(general_number(c.value), c.general);
  }
  EXPECT_EQ(project::fmt_num(165.5), "165.5");
  EXPECT_EQ(project::fmt_num(0.70710678), "0.707107");
  EXPECT_EQ(project::fmt_num(-1e-7), "-0");
}

TEST_F(CommaLocale, NumbersAreReadWithAPoint) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.3", 12.3}, {"+1.5", 1.5}, {"-0.25", -0.25}, {"1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0}, {"1e-310", 1e-310},
      // Only the whole text as a finite plain decimal is a number.
      {"12,3", std::nullopt}, {"25 EUR", std::nullopt}, {"EUR 2", std::nullopt}, {"0x10", std::nullopt},
      {"nan", std::nullopt}, {"-inf", std::nullopt}, {"infinity", std::nullopt}, {"1e-400", std::nullopt},
      {"1e400", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt}, {" 1", std::nullopt},
      {"1e", std::nullopt}, {"1.2.3", std::nullopt}, {"12mm", std::nullopt}, {".", std::nullopt}, {"+.5", 0.5},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_number(c.text), c.value) << c.text;
  struct Field {
    const char* text;
    bool percent_allowed;
    bool number;
  };
  const Field fields[] = {
      {" 0.2 ", false, true}, {"15%", true, true}, {"15%", false, false}, {"%", true, false}, {"15%%", true, false},
      {"nan%", true, false}, {"0,2", true, false},
  };
  for (const Field& f : fields) EXPECT_EQ(is_plain_number(f.text, f.percent_allowed), f.number) << f.text;
  // The engine's result file, numbers given as text.
  slicing::SliceReport report = slicing::parse_result(
      R"({"return_code": 0, "sliced_plates": [{"id": 1, "total_predication": "3600.5",
          "filaments": [{"id": 1, "total_used_g": "12.34"}]}]})");
  ASSERT_EQ(report.plates.size(), 1u);
  EXPECT_DOUBLE_EQ(report.plates[0].time_s, 3600.5);
  EXPECT_DOUBLE_EQ(report.plates[0].filaments.at(0).second, 12.34);
}

TEST(ProcessLocale, TheUsersCharactersButCNumbers) {
  const char* former = std::getenv("LC_ALL");
  const std::string saved = former ? former : "";
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  platform::use_the_users_locale_but_c_numbers();
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  former ? setenv("LC_ALL", saved.c_str(), 1) : unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tolvane::text
