/*
 * Checks the text-level helpers of a project against small strings held in memory, so no archive
 * or disk is involved. The item tests follow a tag from being recognised, through its numbers
 * being parsed, to being rewritten, where the number format of `fmt_num` shows up again in the
 * output. The remaining tests cover object names, the JSON layout of the settings and XML
 * well-formedness. Expected results are mostly exact text, so a change in spacing, key order or
 * rounding fails here. The tests share no state and can run in any order.
 */
#include "project/project_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "project/xml_check.hpp"

namespace tolvane::project {
namespace {

using Items = std::vector<std::pair<std::string, std::vector<double>>>;

TEST(ItemTags, RecognisesItemsOnlyWithObjectidBeforeTransform) {
  const std::string model =
      "<build>\n"
      " <item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 10 20 0.5\" printable=\"1\"/>\n"
      " <item transform=\"1 0 0 0 1 0 0 0 1 9 9 9\" objectid=\"3\"/>\n"         // transform first: not found
      " <item objectid=\"4\"/>\n"                                               // no transform
      " <item objectid=\"5\" transform=\"\"/>\n"                                 // empty transform
      " <item objectid=\"x6\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n"         // not digits
      " <items objectid=\"7\" transform=\"1 2 3\"/>\n"                           // another element
      " <item\tp:uuid=\"u\" objectid=\"8\" transform=\"1e-17 0 0 0 1 0 0 0 1 -5 +6 7\"/>\n"
      "</build>";
  Items items = find_items(model);
  // Only the first and last items qualify. The others are passed over silently, so a caller cannot
  // tell from the result that they were there.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, "2");
  EXPECT_EQ(items[0].second, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 0.5}));
  EXPECT_EQ(items[1].first, "8");
  // Parsing keeps the full double: 1e-17 survives here, although `fmt_num` would write it as "0".
  EXPECT_EQ(items[1].second[0], 1e-17);
  // The source text is "+6", so a leading plus sign has to be accepted.
  EXPECT_EQ(items[1].second[10], 6);
  auto matches = find_item_tags(model);
  // The match runs from "<item" to the closing "/>", including attributes after the transform, but
  // not the indentation before it.
  EXPECT_EQ(matches[0].whole, "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 10 20 0.5\" printable=\"1\"/>");
}

TEST(ItemTags, ItemWithElevenNumbersIsFoundAsItIs) {
  Items items = find_items("<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 5\"/>");
  ASSERT_EQ(items.size(), 1u);
  // The count of numbers is not enforced when reading, so code that indexes up to 11 must check
  // the size first.
  EXPECT_EQ(items[0].second.size(), 11u);
}

TEST(ItemTags, ANumberThatIsNotDecimalIsAnError) {
  // A bad number throws, unlike a bad objectid, which merely makes the item not count as one.
  EXPECT_THROW(find_items("<item objectid=\"1\" transform=\"1 0 zero 0 1 0 0 0 1 5 5 5\"/>"), NumberError);
}

// Tags read in one pass: a tag ends at its '>', and one that meets another '<' first is broken.
TEST(TagFinder, EachTagEndsAtItsOwnCloseOrIsBroken) {
  // The offsets below count from here: the first tag fills 0 to 9, a space follows, and "<b"
  // starts at 11.
  const std::string_view text = "<a x=\"1\"/> <b <c y=\"2\"> <d";
  TagFinder tags(text);
  struct Case {
    std::size_t at;
    std::optional<std::string_view> tag;
  };
  const Case cases[] = {
      {0, "<a x=\"1\"/>"},
      {11, std::nullopt},  // <b meets <c before any '>'
      {14, "<c y=\"2\">"},
      {24, std::nullopt},  // <d: the text ends first
  };
  // The positions are asked for in ascending order, and the broken tag at 11 must not spoil the
  // one at 14.
  for (const Case& c : cases) EXPECT_EQ(tags.tag_at(c.at), c.tag) << c.at;
}

TEST(FmtNum, SixDecimalsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  };
  // Rounding comes before trimming: 0.0000006 rounds up to 0.000001, while -1e-7 rounds to zero
  // but keeps its sign as "-0". Zeros are trimmed only after the decimal point, so 100 stays
  // "100".
  const Case cases[] = {{165.0, "165"}, {0.5, "0.5"},        {0.70710678, "0.707107"}, {1e-7, "0"},
                        {-1e-7, "-0"},  {-12.25, "-12.25"},  {100, "100"},            {0.0000006, "0.000001"},
                        {1e-17, "0"},   {123456789.123456789, "123456789.123457"}};
  for (const Case& c : cases) EXPECT_EQ(fmt_num(c.value), c.text) << c.value;
  EXPECT_THROW(fmt_num(NAN), std::invalid_argument);
  EXPECT_THROW(fmt_num(INFINITY), std::invalid_argument);
  EXPECT_THROW(fmt_num(-INFINITY), std::invalid_argument);
}

TEST(RewriteTransforms, OnlyTheWantedItemsChangeAndAllTwelveNumbersAreReformatted) {
  const std::string model =
      "<item objectid=\"1\" transform=\"0.707106781 -0.707106781 0 0.707106781 0.707106781 0 0 0 1 10 20 5\"/>\n"
      "<item objectid=\"2\" transform=\"1.000000000 0 0 0 1 0 0 0 1 1 1 1\"/>\n"
      "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 30 40 5\" printable=\"0\"/>\n"
      "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 7 7\"/>\n";  // eleven numbers: left alone
  // Index 9 is the first of the last three numbers, the x offset, so 10 becomes 15 and 30 becomes
  // 35.
  std::string rewritten = rewrite_item_transforms(model, "1", [](std::vector<double> n) {
    n[9] += 5;
    return n;
  });
  // Item 2 keeps its "1.000000000" because items with another id are copied as they stand, not
  // reformatted.
  EXPECT_EQ(rewritten,
            "<item objectid=\"1\" transform=\"0.707107 -0.707107 0 0.707107 0.707107 0 0 0 1 15 20 5\"/>\n"
            "<item objectid=\"2\" transform=\"1.000000000 0 0 0 1 0 0 0 1 1 1 1\"/>\n"
            "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 35 40 5\" printable=\"0\"/>\n"
            "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 7 7\"/>\n");
}

TEST(ObjectNames, FirstNameAfterEachNumericObjectTagWithEntitiesResolved) {
  const std::string settings =
      "<config>\n"
      "  <object id=\"2\">\n    <metadata key=\"name\" value=\"Cube &amp; Ball &quot;v2&quot; &lt;3\"/>\n"
      "    <metadata key=\"extruder\" value=\"1\"/>\n  </object>\n"
      "  <object id=\"5\" extra=\"x\">\n    <metadata key=\"name\" value=\"not this way\"/>\n  </object>\n"
      "  <object id=\"7\">\n    <part id=\"1\"><metadata key=\"name\" value=\"Part name\"/></part>\n  </object>\n"
      "  <object id=\"2\">\n    <metadata key=\"name\" value=\"Later wins\"/>\n  </object>\n"
      "</config>";
  auto names = object_names(settings);
  // Object 5 is absent because its tag carries another attribute after the id. Object 7 takes the
  // name of its nested part, and the second object 2 replaces the first.
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"2", "Later wins"}, {"7", "Part name"}}));
  // Cutting the text before object 5 leaves only the first object 2, so its decoded name can be
  // seen before the later one overrides it.
  EXPECT_EQ(object_names(settings.substr(0, settings.find("<object id=\"5\"")))["2"], "Cube & Ball \"v2\" <3");
}

TEST(ProjectSettingsText, FourSpacesKeysInOrderListsOnePerLine) {
  auto settings = nlohmann::ordered_json::parse(
      R"({"layer_height": "0.2", "filament_colour": ["#FF0000", "#00FF00"], "empty": [], "name": "Grün \"fein\""})");
  // An ordered JSON object appends new keys, so this one must come out last rather than in
  // alphabetical order.
  settings["new_key"] = "last";
  EXPECT_EQ(project_settings_text(settings),
            "{\n"
            "    \"layer_height\": \"0.2\",\n"
            "    \"filament_colour\": [\n"
            "        \"#FF0000\",\n"
            "        \"#00FF00\"\n"
            "    ],\n"
            "    \"empty\": [],\n"
            "    \"name\": \"Grün \\\"fein\\\"\",\n"
            "    \"new_key\": \"last\"\n"
            "}");
}

TEST(XmlCheck, StreamsAndNamesLineAndColumnOfTheFault) {
  EXPECT_EQ(xml_problem("<model xmlns:p=\"urn:p\"><p:item/></model>"), std::nullopt);
  // The prefix p is never declared here, unlike in the case above. `value_or` turns a missing
  // problem into empty text, which then fails the match.
  EXPECT_THAT(xml_problem("<model>\n  <p:item/>\n</model>").value_or(""), ::testing::StartsWith("unbound prefix: line 2"));
  EXPECT_THAT(xml_problem("<model><a></model>").value_or(""), ::testing::HasSubstr("mismatched tag"));
  EXPECT_TRUE(xml_problem("<model>").has_value());  // cut short
  EXPECT_TRUE(xml_problem("").has_value());
  // Fed a byte at a time, the verdict is the same.
  XmlCheck check;
  for (char c : std::string("<a><b x='1'/></a>")) ASSERT_TRUE(check.feed(std::string_view(&c, 1)));
  // Missing end tags show only once the input is over, so the verdict is complete only after
  // `finish`.
  EXPECT_EQ(check.finish(), std::nullopt);
}

}  // namespace
}  // namespace tolvane::project
