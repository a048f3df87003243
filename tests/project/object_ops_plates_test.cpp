// Plates and placements in the model texts: new plates, membership moves, item translations.
#include <gtest/gtest.h>

#include "project/object_ops.hpp"
#include "project/project_facts.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "support/refusal.hpp"

namespace tolvane::project {
namespace {

using testing::refusal;

// Builds one plate block, with extra between the fixed metadata and the records. Both must bring
// their own indentation and final newline. Results are compared character by character, so a
// change of layout here also upsets the offsets cut in the move test.
std::string plate(int id, const std::string& extra, const std::string& records) {
  return "  <plate>\n    <metadata key=\"plater_id\" value=\"" + std::to_string(id) +
         "\"/>\n    <metadata key=\"plater_name\" value=\"\"/>\n    <metadata key=\"locked\" value=\"false\"/>\n" + extra +
         records + "  </plate>\n";
}

// One membership record, with the object id as its first metadata, which is what ties the record
// to its object in a move.
std::string record(int objectid, int identify) {
  return "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + std::to_string(objectid) +
         "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"identify_id\" value=\"" +
         std::to_string(identify) + "\"/>\n    </model_instance>\n";
}

const std::string MAP =
    "    <metadata key=\"filament_map_mode\" value=\"Manual\"/>\n    <metadata key=\"filament_maps\" value=\"1 2\"/>\n"
    "    <metadata key=\"filament_volume_maps\" value=\"0 0\"/>\n";

TEST(AddPlate, ANewPlateFollowsTheLastOneCarryingTheFirstPlatesFilamentMap) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  const std::string ms = head + plate(1, MAP, record(2, 10)) + plate(2, "", "") + plate(3, "", record(4, 11)) +
                         "  <assemble>\n  </assemble>\n</config>\n";
  // Ids 1 to 3 are taken, so the new plate gets 4.
  NewPlate added = add_plate_bambu(ms);
  EXPECT_EQ(added.plate_id, "4");
  // Plates 2 and 3 have no map, so the one in plate 4 can only come from plate 1. The records of
  // plate 1 are not carried along, and the new block stands before the assemble block.
  const std::string expected = head + plate(1, MAP, record(2, 10)) + plate(2, "", "") + plate(3, "", record(4, 11)) +
                               plate(4, MAP, "") + "  <assemble>\n  </assemble>\n</config>\n";
  EXPECT_EQ(added.ms_xml, expected);
  std::vector<Plate> plates = read_plates(added.ms_xml);
  // Guards the index 3 below.
  ASSERT_EQ(plates.size(), 4u);
  EXPECT_EQ(plates[3].filament_maps, (std::vector<std::string>{"1", "2"}));
}

TEST(AddPlate, WithoutPlatesTheFirstGoesBeforeTheAssembleBlockOrTheEnd) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string object = "<config>\n  <object id=\"2\">\n  </object>\n";
  // In the last case the only numeric id is 0, so the new plate is 1, although two plates exist.
  // Its substr drops the block's final newline and the next string puts it back, so the closing
  // tag follows the plate directly.
  const Case cases[] = {
      {object + "  <assemble>\n  </assemble>\n</config>\n",
       object + plate(1, "", "") + "  <assemble>\n  </assemble>\n</config>\n"},
      {object + "</config>\n", object + plate(1, "", "") + "</config>\n"},
      // Ids that are not plain numbers count for nothing.
      {object + plate(0, "", "") + "  <plate>\n    <metadata key=\"plater_id\" value=\"x7\"/>\n  </plate>\n</config>",
       object + plate(0, "", "") + "  <plate>\n    <metadata key=\"plater_id\" value=\"x7\"/>\n  </plate>\n" +
           plate(1, "", "").substr(0, plate(1, "", "").size() - 1) + "\n</config>"},
  };
  for (const Case& c : cases) EXPECT_EQ(add_plate_bambu(c.before).ms_xml, c.after) << c.before;
}

TEST(MoveInstance, EveryRecordOfTheObjectMovesToTheEndOfTheTargetPlate) {
  const std::string head = "<config>\n";
  // Object 2 has two records on plate 1 with object 4's between them, so a move that stops at the
  // first match or takes a whole range would show.
  const std::string ms = head + plate(1, "", record(2, 10) + record(4, 11) + record(2, 12)) + plate(2, "", record(6, 13)) +
                         "</config>\n";
  const std::string moved = move_instance_bambu(ms, "2", "2");
  // Appended trimmed, after two spaces, with a newline and two spaces before the closing tag.
  auto trimmed = [](const std::string& text) { return text.substr(4, text.size() - 5); };
  // The 11 characters cut from plate 2 are its closing line: two spaces, the eight of the tag and
  // a newline. The trimmed records lose four leading spaces and the final newline, so their first
  // lines end up indented by two spaces, while their inner lines keep their indentation.
  const std::string expected = head + plate(1, "", record(4, 11)) +
                               plate(2, "", record(6, 13)).substr(0, plate(2, "", record(6, 13)).size() - 11) +
                               "  " + trimmed(record(2, 10)) + "\n" + "  " + trimmed(record(2, 12)) + "\n  " +
                               "</plate>\n</config>\n";
  EXPECT_EQ(moved, expected);
  std::vector<Plate> plates = read_plates(moved);
  EXPECT_EQ(plates[0].object_ids, (std::vector<std::string>{"4"}));
  // Both records arrive in their old order behind the resident 6, and the repeated id is not
  // merged.
  EXPECT_EQ(plates[1].object_ids, (std::vector<std::string>{"6", "2", "2"}));
}

TEST(MoveInstance, RefusalsNameWhatIsMissing) {
  const std::string ms = "<config>\n" + plate(1, "", record(2, 10)) + "</config>\n";
  // Each call has one fault only: here plate 1 exists but object 4 has no record, and in the next
  // the object is there but plate 7 is not.
  EXPECT_EQ(refusal([&] { move_instance_bambu(ms, "4", "1"); }),
            "Object 4 has no plate membership entry - save the project from the slicer once and try again.");
  EXPECT_EQ(refusal([&] { move_instance_bambu(ms, "2", "7"); }), "No plate 7 in this project.");
  // A record whose first metadata is not the object id is not the object's.
  const std::string other_first = "<config>\n" + plate(1, "", "    <model_instance>\n      <metadata key=\"instance_id\" "
                                                              "value=\"0\"/>\n      <metadata key=\"object_id\" "
                                                              "value=\"2\"/>\n    </model_instance>\n") +
                                  plate(2, "", "") + "</config>\n";
  EXPECT_EQ(refusal([&] { move_instance_bambu(other_first, "2", "2"); }),
            "Object 2 has no plate membership entry - save the project from the slicer once and try again.");
}

TEST(ItemTranslation, TheFirstItemTakesThePositionAndTheOthersFollowIt) {
  // The last three of the twelve numbers are x, y and z. Object 2 has two items, the second one
  // rotated, with object 4 between them.
  const std::string model =
      "<build>\n  <item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 10 20 0.5\" printable=\"1\"/>\n"
      "  <item objectid=\"4\" transform=\"1 0 0 0 1 0 0 0 1 50.123456789 60 0\"/>\n"
      "  <item objectid=\"2\" transform=\"0 1 0 -1 0 0 0 0 1 40 20 0.5\"/>\n</build>\n";
  // The first item goes from 10, 20 to 100, 120, a shift of 90 and 100, which takes the other from
  // 40, 20 to 130, 120. Without a z argument the height stays 0.5, and object 4's long decimal
  // must come through untouched.
  EXPECT_EQ(set_item_translation(model, "2", 100, 120),
            "<build>\n  <item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 100 120 0.5\" printable=\"1\"/>\n"
            "  <item objectid=\"4\" transform=\"1 0 0 0 1 0 0 0 1 50.123456789 60 0\"/>\n"
            "  <item objectid=\"2\" transform=\"0 1 0 -1 0 0 0 0 1 130 120 0.5\"/>\n</build>\n");
  // The optional last argument sets z as well. Index 1 is object 4, as items are listed in file
  // order.
  EXPECT_EQ(find_items(set_item_translation(model, "4", 1, 2, 3))[1].second,
            (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}));
  // Here the numbers are offsets, not a position: 40 - 5 gives 35 and 20 + 2.5 gives 22.5, with
  // the rotation left alone.
  EXPECT_EQ(find_items(shift_item(model, "2", -5, 2.5))[2].second,
            (std::vector<double>{0, 1, 0, -1, 0, 0, 0, 0, 1, 35, 22.5, 0.5}));
  // Shifting an object without items returns the text unchanged, whereas setting its position is
  // refused.
  EXPECT_EQ(shift_item(model, "9", 1, 1), model);
  EXPECT_EQ(refusal([&] { set_item_translation(model, "9", 1, 1); }), "Object 9 has no placement entry.");
  // A transform of three numbers instead of twelve counts as no placement at all.
  EXPECT_EQ(refusal([&] { set_item_translation("<item objectid=\"9\" transform=\"1 0 0\"/>", "9", 1, 1); }),
            "Object 9 has no placement entry.");
  // Only that a refusal comes is checked, not its wording.
  EXPECT_NE(refusal([&] { set_item_translation(model, "2", std::nan(""), 1); }), "(no refusal)");
  // A shift past the largest number is refused rather than written as "inf".
  EXPECT_NE(refusal([&] { shift_item(shift_item(model, "2", 1e308, 0), "2", 1e308, 0); }), "(no refusal)");
}

}  // namespace
}  // namespace tolvane::project
