#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace tolvane::text {
namespace {

TEST(Utf8, ValidityFollowsTheStrictRules) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8", true},  // 2, 3 and 4 byte forms
      {"\xC0\xAF", false},                                  // overlong "/"
      {"\xE0\x80\xAF", false},                              // overlong, three bytes
      {"\xED\xA0\x80", false},                              // a surrogate
      {"\xF4\x90\x80\x80", false},                          // past U+10FFFF
      {"\xC3", false},                                      // cut short
      {"\x80", false},                                      // lone continuation byte
      {"\xFF", false},
      {std::string("nul\0inside", 10), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, FirstInvalidByteIsFoundPastLongAsciiRuns) {
  const std::string ascii(21, 'a');  // longer than the eight-byte stride, not a multiple of it
  EXPECT_EQ(first_invalid_utf8(ascii), std::string_view::npos);
  EXPECT_EQ(first_invalid_utf8(ascii + "\xFF"), 21u);
  EXPECT_EQ(first_invalid_utf8(ascii + "\xC3\xA9" + ascii + "\xC3"), 44u);
  EXPECT_EQ(first_invalid_utf8("\x80" + ascii), 0u);
}

TEST(Utf8, ReplacementCoversEachMaximalBadSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(to_valid_utf8("a\xE2\x82" "b"), "a" + r + "b");      // a cut three-byte form is one subpart
  EXPECT_EQ(to_valid_utf8("\xFF\xFE"), r + r);                    // two bad bytes, two replacements
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), r + r + r);            // a surrogate's bytes each replaced
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x96"), r);
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xC0\x80\xE0\x80\x80\xF8\x88\x80\x80\x80")));
}

// A name that is not UTF-8 most likely comes from Windows-1252: each stray byte is read as its
// character there, and UTF-8 around it stays as it is.
TEST(Utf8, ReadableTextReadsStrayBytesAsWindows1252) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"caf\xE9.3mf", "caf\u00e9.3mf"},
      {"\x80 \x9F \xFF", "\u20ac \u0178 \u00ff"},
      {"\x81", "\ufffd"},                       // undefined in Windows-1252
      {"Gr\xC3\xBCn \xE9", "Gr\u00fcn \u00e9"},  // UTF-8 kept beside a stray byte
      {"\xC3", "\u00c3"},                       // a cut sequence is its bytes
      {"\xED\xA0\x80", "\u00ed\u00a0\u20ac"},   // a surrogate's bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_text(c.bytes), c.text) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(readable_text(c.bytes)));
  }
}

TEST(Utf8, StripRemovesUnicodeSpacesAtBothEndsOnly) {
  EXPECT_EQ(strip_whitespace("  a b \t\r\n"), "a b");
  EXPECT_EQ(strip_whitespace("\xC2\xA0" "0.2\xE2\x80\x83"), "0.2");  // no-break space, em space
  EXPECT_EQ(strip_whitespace("\xE3\x80\x80x\xE3\x80\x80"), "x");    // ideographic space
  EXPECT_EQ(strip_whitespace("caf\xC3\xA9"), "caf\xC3\xA9");         // a letter ending in a continuation byte stays
  EXPECT_EQ(strip_whitespace(" \xC2\xA0 "), "");
}

}  // namespace
}  // namespace tolvane::text
