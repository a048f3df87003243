#include "web/url_encoding.hpp"

#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

TEST(FormData, DecodesFieldsAsAFormPostWouldBeRead) {
  struct Case {
    const char* encoded;
    const char* name;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"a=1&b=2&a=3", "a", {"1", "3"}},                // repeated field keeps its order
      {"q=two+words", "q", {"two words"}},             // "+" is a space
      {"q=a%2Bb%20c", "q", {"a+b c"}},                 // %XX decodes, "%2B" is a real plus
      {"q=caf%C3%A9", "q", {"caf\xC3\xA9"}},           // UTF-8 bytes
      {"q=caf%C3", "q", {"caf\xEF\xBF\xBD"}},          // a cut sequence becomes U+FFFD
      {"q=%FF%FEx", "q", {"\xEF\xBF\xBD\xEF\xBF\xBDx"}},  // one replacement per bad byte
      {"q=%zz%4", "q", {"%zz%4"}},                     // broken escapes stay as they are
      {"q=&r=1", "q", {""}},                           // blank values are kept
      {"flag&r=1", "flag", {""}},                      // a field without "=" has an empty value
      {"&&q=1&&", "q", {"1"}},                         // empty fields are skipped
      {"q=a=b", "q", {"a=b"}},                         // only the first "=" separates
      {"na%6De=x", "name", {"x"}},                     // names decode too
  };
  for (const Case& c : cases) {
    FormData form = FormData::parse(c.encoded);
    EXPECT_EQ(form.values(c.name), c.values) << c.encoded;
  }
}

TEST(FormData, AbsentFieldHasNoValues) {
  FormData form = FormData::parse("a=1");
  EXPECT_FALSE(form.has("b"));
  EXPECT_TRUE(form.values("b").empty());
  EXPECT_EQ(form.first("b"), std::nullopt);
  EXPECT_EQ(form.first("a"), "1");
}

TEST(Urlquote, KeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(urlquote("a b/c_d.e-f~g"), "a%20b/c_d.e-f~g");
  EXPECT_EQ(urlquote("Problem: 100% & more?"), "Problem%3A%20100%25%20%26%20more%3F");
  EXPECT_EQ(urlquote("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_decode(urlquote("any text: \xC3\xA9 & + %"), false), "any text: \xC3\xA9 & + %");
}

}  // namespace
}  // namespace tolvane::web
