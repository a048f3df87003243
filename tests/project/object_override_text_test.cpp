/*
 * Checks write_object_override, which sets or removes one setting of one object in the settings
 * text and returns the changed text. In the table, expected texts are SETTINGS itself or SETTINGS
 * with one literal replacement, so a change anywhere else fails the comparison. A setting counts
 * as the object's own when it stands in the object's head, before its parts. The remaining tests
 * cover a setting that is present twice and a text with no plate element.
 */
#include "project/object_override_text.hpp"

#include <gtest/gtest.h>

#include "project_error.hpp"

namespace tolvane::project {
namespace {

// Object 2 has wall_loops both in its head, 3, and in its part, 9, so a write that reaches into
// the part shows. Object 4 has no settings in its head. The plate is indented with a tab, and a
// new block has to go before that tab.
const std::string SETTINGS =
    "<config>\n"
    "  <object id=\"2\">\n"
    "    <metadata key=\"name\" value=\"Cube\"/>\n"
    "    <metadata key=\"wall_loops\" value=\"3\"/>\n"
    "    <part id=\"1\">\n"
    "      <metadata key=\"wall_loops\" value=\"9\"/>\n"
    "    </part>\n"
    "  </object>\n"
    "  <object id=\"4\">\n"
    "    <part id=\"1\"/>\n"
    "  </object>\n"
    "\t<plate>\n"
    "  </plate>\n"
    "</config>\n";

// Replaces the first occurrence. If from is absent, the check records it and replace then throws
// out_of_range, since npos lies beyond the text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ObjectOverrideText, EachCaseChangesOnlyTheElementConcerned) {
  struct Case {
    const char* what;
    std::string objectid;
    std::string key;
    // Nothing here asks for the setting to be removed.
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"a value replaced in the head, not in the part", "2", "wall_loops", "5",
       replaced(SETTINGS, "value=\"3\"", "value=\"5\"")},
      {"a new key goes after the name", "2", "sparse_infill_density", "20%",
       replaced(SETTINGS, "value=\"Cube\"/>", "value=\"Cube\"/>\n    <metadata key=\"sparse_infill_density\" value=\"20%\"/>")},
      {"a head without a name takes it at its start", "4", "extruder", "2",
       replaced(SETTINGS, "<object id=\"4\">", "<object id=\"4\">\n    <metadata key=\"extruder\" value=\"2\"/>")},
      {"a removal takes the line with it", "2", "wall_loops", std::nullopt,
       replaced(SETTINGS, "\n    <metadata key=\"wall_loops\" value=\"3\"/>", "")},
      {"removing what is not there changes nothing", "4", "wall_loops", std::nullopt, SETTINGS},
      {"an object without a block gets one before the first plate", "7", "wall_loops", "2",
       replaced(SETTINGS, "\t<plate>",
                "  <object id=\"7\">\n    <metadata key=\"wall_loops\" value=\"2\"/>\n  </object>\n\t<plate>")},
      {"nothing to remove from an object without a block", "7", "wall_loops", std::nullopt, SETTINGS},
      {"values are escaped for the attribute", "2", "wall_loops", "a&b<\"c\">",
       replaced(SETTINGS, "value=\"3\"", "value=\"a&amp;b&lt;&quot;c&quot;>\"")},
  };
  for (const Case& c : cases) EXPECT_EQ(write_object_override(SETTINGS, c.objectid, c.key, c.value), c.expected) << c.what;
}

TEST(ObjectOverrideText, RepeatedElementsAllChangeSinceTheLastOneIsRead) {
  // The head now holds 3 and then 4 for the same key. If the write changed the first alone, a
  // reader taking the last would still see 4.
  std::string twice = replaced(SETTINGS, "    <part id=\"1\">\n", "    <metadata key=\"wall_loops\" value=\"4\"/>\n    <part id=\"1\">\n");
  std::string written = write_object_override(twice, "2", "wall_loops", "6");
  EXPECT_EQ(written.find("value=\"3\""), std::string::npos);
  EXPECT_EQ(written.find("value=\"4\""), std::string::npos);
  EXPECT_NE(written.find("value=\"9\""), std::string::npos);
}

TEST(ObjectOverrideText, WithoutAPlateANewBlockHasNowhereToGo) {
  try {
    write_object_override("<config>\n</config>\n", "7", "wall_loops", "2");
    // Reached when nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const ProjectError& error) {
    EXPECT_STREQ(error.what(), "No plate structure found - save the project from Bambu Studio once and try again.");
  }
}

}  // namespace
}  // namespace tolvane::project
