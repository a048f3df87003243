/*
 * Checks how ini text is split into sections of key and value entries, and how sections and keys
 * are looked up afterwards. The reading rules stand in one table, where each text is compared with
 * the single string that shape_of makes of the parsed result. Separate tests cover lookups and
 * moving an IniText, whose sections refer to text it holds itself.
 */
#include "prusa/ini_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::prusa {
namespace {

// Every section as "kind:name{key=value|...}", in order, so one string shows what a text read as.
std::string shape_of(const IniText& ini) {
  std::string shape;
  for (const IniSection& section : ini.sections()) {
    // The unnamed section has an empty kind and name, so it shows as a bare colon before its
    // brace, as in ":{a=1|b=2}".
    shape += std::string(section.kind) + ":" + std::string(section.name) + "{";
    // The bar goes before every entry but the first, so a section without entries shows as "{}".
    for (std::size_t i = 0; i < section.entries.size(); ++i)
      shape += (i ? "|" : "") + std::string(section.entries[i].key) + "=" + std::string(section.entries[i].value);
    shape += "}";
  }
  return shape;
}

TEST(IniText, EachKindOfLineIsReadAsItsRuleSays) {
  struct Case {
    const char* what;
    std::string text;
    const char* shape;
  };
  // In the case of bracket lines that are not headers, each such line closes the open section and
  // the keys after it are dropped. So [print] loses b, [:z] leaves print:y empty, and print:w is
  // closed by the next bracket line before d is read.
  const Case cases[] = {
      {"key lines before any header are the unnamed section", "a = 1\nb = 2\n[print:x]\nc = 3\n",
       ":{a=1|b=2}print:x{c=3}"},
      {"a header met again continues its section in its first place",
       "[print:x]\na = 1\n[filament:y]\nb = 2\n[print:x]\nc = 3\n", "print:x{a=1|c=3}filament:y{b=2}"},
      {"any other bracket line ends the section",
       "[print:x]\na = 1\n[vendor]\nname = Prusa\n[obsolete_presets]\nprint=\"old\"\n", "print:x{a=1}"},
      {"a bracket line before any header ends the unnamed section too", "[vendor]\nname = Prusa\n", ""},
      {"kind and name are trimmed, blanks after the header allowed", "[ print : My fine ]  \t\na = 1\n",
       "print:My fine{a=1}"},
      {"the name may hold colons and brackets", "[filament:Foo: bar]]\na = 1\n", "filament:Foo: bar]{a=1}"},
      {"not headers: no colon, empty kind, a bracket in the kind, text after",
       "[print:x]\na = 1\n[print]\nb = 2\n[print:y]\n[:z]\nc = 3\n[print:w]\n[pri]nt:v]\nd = 4\n"
       "[print:u] # note\ne = 5\n",
       "print:x{a=1}print:y{}print:w{}"},
      {"an empty name is still a section", "[print:]\na = 1\n", "print:{a=1}"},
      {"comments and blank lines are skipped", "# top\n[print:x]\n  # indented\n\n \t \na = 1\n", "print:x{a=1}"},
      {"at most one blank after the equals sign, the rest kept as it stands",
       "[print:x]\na=1\nb  =  2\nc =\t3 \nd = \ne =\nf = \"q\";\"r\" # not a comment\n",
       "print:x{a=1|b= 2|c=3 |d=|e=|f=\"q\";\"r\" # not a comment}"},
      {"lines that are no key line are ignored",
       "[print:x]\n  a = 1\nkey-name = 2\n= 3\nplain words\n; semicolon = 4\nb = 5\n", "print:x{b=5}"},
      {"a later line for a key is kept after the earlier one", "[print:x]\na = 1\na = 2\n", "print:x{a=1|a=2}"},
      {"CR LF line ends leave no carriage return behind", "[print:x]\r\na = 1\r\nb = two words\r\n",
       "print:x{a=1|b=two words}"},
      {"a byte order mark does not hide the first header", "\xEF\xBB\xBF[print:x]\na = 1\n", "print:x{a=1}"},
      {"the last line needs no line end", "[print:x]\na = 1", "print:x{a=1}"},
      {"an empty text has no sections", "", ""},
      {"bytes that are not UTF-8 become U+FFFD", "[print:caf\xE9]\na = \xFF\n",
       "print:caf\xEF\xBF\xBD{a=\xEF\xBF\xBD}"},
  };
  // The temporary IniText lives until the end of the full expression, and shape_of returns a
  // string of its own, so the comparison never reads text that is gone.
  for (const Case& c : cases) EXPECT_EQ(shape_of(IniText(c.text)), c.shape) << c.what;
}

TEST(IniText, SectionsAreFoundByKindAndNameAndTheLastLineOfAKeyWins) {
  IniText ini("a = top\n[print:x]\nlayer_height = 0.2\nlayer_height = 0.3\n[printer:x]\nlayer_height = 9\n");
  // Asserted rather than expected, because the following lines dereference the result of the same
  // lookup.
  ASSERT_NE(ini.find("print", "x"), nullptr);
  // Both layer_height lines stay in the section's entries; value() picks the later one, 0.3.
  EXPECT_EQ(ini.find("print", "x")->value("layer_height"), "0.3");
  // The name x is used under two kinds, so a lookup by name alone could return the wrong section.
  EXPECT_EQ(ini.find("printer", "x")->value("layer_height"), "9");
  EXPECT_EQ(ini.find("print", "x")->value("perimeters"), std::nullopt);
  EXPECT_EQ(ini.find("filament", "x"), nullptr);
  ASSERT_NE(ini.unnamed(), nullptr);
  EXPECT_EQ(ini.unnamed()->value("a"), "top");
  // Without a key line ahead of the first header there is no unnamed section, and the result is
  // null rather than an empty section.
  EXPECT_EQ(IniText("[print:x]\na = 1\n").unnamed(), nullptr);
}

TEST(IniText, ViewsStayValidWhenTheTextIsMoved) {
  // A short text sits inside the string object itself; a move must not leave the views behind.
  IniText first("[p:x]\na=b\n");
  IniText moved(std::move(first));
  IniText assigned("");
  // Move construction and move assignment are both exercised, the latter onto an object that
  // already holds a parsed text and has to give it up.
  assigned = std::move(moved);
  ASSERT_NE(assigned.find("p", "x"), nullptr);
  EXPECT_EQ(assigned.find("p", "x")->value("a"), "b");
}

}  // namespace
}  // namespace tolvane::prusa
