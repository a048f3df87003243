#include "stores/diagnostics_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/temp_folder.hpp"

namespace tolvane::stores::diagnostics {
namespace {

using testing::read_file;
using testing::TempAppData;
using testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DiagnosticsLog, FirstEventCreatesFolderAndWritesOneDatedLine) {
  TempAppData app_data;
  ASSERT_FALSE(std::filesystem::exists(app_data.tolvane_folder()));
  log("Tolvane 1.0.1 started");
  EXPECT_EQ(log_path(), app_data.log_file());
  std::string text = read_file(app_data.log_file());
  // Zero-padded stamp, exactly two spaces, the text, one line ending.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  Tolvane 1\.0\.1 started\n)")))
      << text;
}

// Any program can have requests refused: their lines are cut, at most 20 a minute are written,
// and the next minute begins by saying how many were left out, so they cannot wipe the log.
TEST(DiagnosticsLog, RefusalsAreCutAndRationedSoTheyCannotWipeTheLog) {
  TempAppData app_data;
  log("Saved part.3mf");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 80; ++i)
    log_refusal("Refused a request (path: /" + std::string(8000, 'x') + ")", start + std::chrono::seconds(i % 50));
  log_refusal("Refused one more", start + std::chrono::seconds(61));
  std::vector<std::string> lines = lines_of(read_file(app_data.log_file()));
  ASSERT_EQ(lines.size(), 1u + 20u + 2u);
  EXPECT_TRUE(lines[0].ends_with("  Saved part.3mf"));
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(lines[i].size(), 21 + MAX_REFUSAL_CHARACTERS + 6) << i;  // the stamp, the cut text, " (cut)"
    EXPECT_TRUE(lines[i].ends_with("xxx (cut)")) << i;
  }
  EXPECT_TRUE(lines[21].ends_with(
      "  60 more refused requests were left out of this log in the minute before, to keep it readable."))
      << lines[21];
  EXPECT_TRUE(lines[22].ends_with("  Refused one more"));
}

// The folder and its files hold recent paths and printer addresses: private, and tightened when
// an older version left them open.
TEST(DiagnosticsLog, TolvanesFolderAndFilesArePrivate) {
  namespace fs = std::filesystem;
  TempAppData app_data;
  fs::create_directories(app_data.tolvane_folder());
  fs::permissions(app_data.tolvane_folder(), fs::perms(0755));
  write_file(app_data.tolvane_folder() / "config.json", "{}");
  fs::permissions(app_data.tolvane_folder() / "config.json", fs::perms(0644));
  log("Tolvane started");
  EXPECT_EQ(fs::status(app_data.tolvane_folder()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(app_data.tolvane_folder() / "config.json").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(app_data.log_file()).permissions(), fs::perms(0600));
}

// A link planted where the log belongs is replaced by the log: neither a new line nor "Empty the
// log" reaches the file it points to.
TEST(DiagnosticsLog, ALinkPlantedAtTheLogIsNeverWrittenThrough) {
  namespace fs = std::filesystem;
  TempAppData app_data;
  testing::TempFolder elsewhere;
  const fs::path victim = elsewhere.path() / "precious.txt";
  write_file(victim, "keep me\n");
  for (bool empty_it : {false, true}) {
    fs::create_directories(app_data.tolvane_folder());
    fs::remove(app_data.log_file());
    fs::create_symlink(victim, app_data.log_file());
    if (empty_it)
      clear();
    else
      log("Tolvane started");
    EXPECT_EQ(read_file(victim), "keep me\n") << empty_it;
    EXPECT_FALSE(fs::is_symlink(app_data.log_file())) << empty_it;
  }
}

TEST(DiagnosticsLog, UnexpectedErrorEntryHasDatedHeadAndIndentedDetails) {
  TempAppData app_data;
  try {
    throw std::logic_error("the route broke\nin two lines   ");
  } catch (const std::exception& error) {
    log_exception("showing a page (/files)", error);
  }
  std::vector<std::string> lines = lines_of(read_file(app_data.log_file()));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  UNEXPECTED ERROR - showing a page \(/files\))")))
      << lines[0];
  EXPECT_EQ(lines[1], "    std::logic_error: the route broke");
  EXPECT_EQ(lines[2], "    in two lines");  // trailing white space removed
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("    ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].back(), ' ');
  }
  // The call trace follows the message.
  EXPECT_GT(lines.size(), 3u);
}

TEST(DiagnosticsLog, ExceptionOfAnyTypeIsLoggedWithItsTypeName) {
  TempAppData app_data;
  try {
    throw 42;
  } catch (...) {
    log_exception("carrying out that action (/x)", std::current_exception());
  }
  std::vector<std::string> lines = lines_of(read_file(app_data.log_file()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "    int: (no message)");
}

TEST(DiagnosticsLog, PassingTheLimitKeepsTheNewerHalfUnderTheMarker) {
  TempAppData app_data;
  // 3999 lines of 100 bytes: 399900 bytes, just under the limit.
  std::string text;
  for (int i = 0; i < 3999; ++i) {
    char line[101];
    std::snprintf(line, sizeof line, "2026-01-01 00:00:00  event %05d%s\n", i, std::string(100 - 33, 'x').c_str());
    text += line;
  }
  ASSERT_EQ(text.size(), 399900u);
  write_file(app_data.log_file(), text);
  log("the newest event " + std::string(100, '.'));  // 399900 + 139 bytes passes the limit

  std::vector<std::string> lines = lines_of(read_file(app_data.log_file()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], TRIM_MARKER);
  // 4000 lines before the trim; the newer 2000 stay.
  ASSERT_EQ(lines.size(), 1u + 2000u);
  EXPECT_NE(lines[1].find("event 02000"), std::string::npos) << lines[1];
  EXPECT_NE(lines.back().find("the newest event"), std::string::npos);
  EXPECT_LT(std::filesystem::file_size(app_data.log_file()), MAX_BYTES);
}

TEST(DiagnosticsLog, OddLineCountKeepsTheLargerHalf) {
  TempAppData app_data;
  // 2 lines of 200000 bytes, then an append: 3 lines, index 1 onwards stays (two lines).
  std::string big(199999, 'a');
  write_file(app_data.log_file(), big + "\n" + big + "\n");
  log("third");
  std::vector<std::string> lines = lines_of(read_file(app_data.log_file()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], TRIM_MARKER);
  EXPECT_EQ(lines[1], big);
  EXPECT_NE(lines[2].find("third"), std::string::npos);
}

TEST(DiagnosticsLog, ReadRecentGivesTheLastLinesOldestFirst) {
  TempAppData app_data;
  EXPECT_EQ(read_recent(), "");  // no file yet
  std::string text;
  for (int i = 1; i <= 500; ++i) text += "line " + std::to_string(i) + "\n";
  write_file(app_data.log_file(), text);
  std::vector<std::string> recent = lines_of(read_recent());
  ASSERT_EQ(recent.size(), 200u);
  EXPECT_EQ(recent.front(), "line 301");
  EXPECT_EQ(recent.back(), "line 500");
  EXPECT_EQ(read_recent(2), "line 499\nline 500");
}

TEST(DiagnosticsLog, ClearLeavesAnEmptyFile) {
  TempAppData app_data;
  log("something");
  clear();
  ASSERT_TRUE(std::filesystem::exists(app_data.log_file()));
  EXPECT_EQ(std::filesystem::file_size(app_data.log_file()), 0u);
  EXPECT_EQ(read_recent(), "");
}

TEST(DiagnosticsLog, NeverFailsItsCaller) {
  TempAppData app_data;
  // Tolvane's folder cannot be made: a plain file stands where it should be.
  write_file(app_data.tolvane_folder(), "not a folder");
  EXPECT_NO_THROW(log("lost event"));
  EXPECT_NO_THROW(log_exception("doing something", std::runtime_error("x")));
  EXPECT_NO_THROW(clear());
  EXPECT_EQ(read_recent(), "");
  EXPECT_EQ(read_file(app_data.tolvane_folder()), "not a folder");
}

}  // namespace
}  // namespace tolvane::stores::diagnostics
