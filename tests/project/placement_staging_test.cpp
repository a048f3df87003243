// Placement staging: what the pages say an object will be is what the save writes. Every sequence
// of staged changes here is previewed, saved, read back from the written file and compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "platform/safe_file_write.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/object_ops.hpp"
#include "project/placement.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/bambu_file_checker.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "support/refusal.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;
using geometry::Transform12;
using ::testing::HasSubstr;
using Kind = StagedChange::Kind;

using testing::refusal;

// A copy of a generated fixture in a folder of the test's own, with one text of one entry
// replaced, so a save never touches the shared fixture.
struct Copy {
  // Without an entry the fixture is copied as it is. Otherwise the first occurrence of from in
  // that entry is replaced, so from has to be specific enough to hit the intended item first. The
  // entry has to exist in the fixture.
  explicit Copy(const std::string& fixture, const std::string& entry = "", const std::string& from = "",
                const std::string& to = "") {
    path = folder.path() / "part.3mf";
    if (entry.empty()) {
      platform::copy_file_safely(testing::project_fixture(fixture), path);
      return;
    }
    zip::ZipEntries entries = load_entries(testing::project_fixture(fixture));
    // A reference into entries, so the replacement becomes part of what save_entries writes.
    std::string& text = *entries.find(entry);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    save_entries(path, entries);
  }
  // The file lies in this folder, so the Copy has to live as long as the sessions that use its
  // path.
  testing::TempFolder folder;
  fs::path path;
};

// Object 2 on plate 1, turned 30 degrees about X: not its most printable lie.
Copy tilted_four_plates() {
  // The nine numbers are written row by row, so 30 degrees about X gives the rows 0 c s and 0 -s
  // c, with about 0.866 and 0.5. The height goes from 10 to 30 as well, so laying the object down
  // has to correct both turn and height.
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  return Copy("ops_four_plates.3mf", "3D/3dmodel.model", "transform=\"1 0 0 0 1 0 0 0 1 128 128 10\"",
              "transform=\"1 0 0 0 " + fmt_num(c) + " " + fmt_num(s) + " 0 " + fmt_num(-s) + " " + fmt_num(c) +
                  " 128 128 30\"");
}

// The height of the lowest mesh point under the turn and size numbers, plus the item's own height
// in number 11. A result of 0 means that the object rests on the plate. The mesh has to yield a
// height, as the optional is read directly.
double lowest_point(const geometry::Mesh& mesh, const Transform12& nums) {
  return *lowest_height(mesh, rows_of(nums)) + nums[11];
}

// Numbers 0 to 8 are turn and size, 9 to 11 the position x, y and z. They are compared one by one,
// so a failure names the number that differs.
void expect_near_nums(const Transform12& a, const Transform12& b, const std::string& what) {
  for (std::size_t k = 0; k < 12; ++k) EXPECT_NEAR(a[k], b[k], 1e-6) << what << " number " << k;
}

// ---- The arithmetic ---------------------------------------------------------------------------

TEST(PlacementArithmetic, TransformFactsReadSizeAndTurn) {
  // 45 degrees, so both are about 0.707. A turn about Z puts cosine and sine into the first row;
  // doubled in the second case, they have to be read as 200 percent and still 45 degrees.
  const double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4);
  struct Case {
    std::vector<double> nums;
    std::optional<double> scale_percent;  // nothing: unreadable
    bool simple;
    std::optional<double> degrees;
  };
  // A tilted or mirrored object still has a readable size of 100 percent, but it is not simple and
  // has no angle about Z. A list of three numbers gives no facts at all.
  const Case cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 100, true, 0},
      {{2 * c, 2 * s, 0, -2 * s, 2 * c, 0, 0, 0, 2}, 200, true, 45},
      {{1, 0, 0, 0, c, s, 0, -s, c}, 100, false, std::nullopt},  // tilted about X
      {{-1, 0, 0, 0, 1, 0, 0, 0, 1}, 100, false, std::nullopt},  // mirrored
      {{1, 0, 0, 0, 1, 0, 0, 0, 0}, std::nullopt, false, std::nullopt},  // flat: no volume, no size
      {{1, 0, 0}, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<TransformFacts> facts = transform_facts(c.nums);
    ASSERT_EQ(facts.has_value(), c.scale_percent.has_value());
    // The assertion above has shown that both sides are empty, so nothing is left to compare.
    if (!facts) continue;
    EXPECT_NEAR(facts->scale_percent, *c.scale_percent, 1e-9);
    EXPECT_EQ(facts->simple, c.simple);
    ASSERT_EQ(facts->z_rotation_degrees.has_value(), c.degrees.has_value());
    if (c.degrees) {
      EXPECT_NEAR(*facts->z_rotation_degrees, *c.degrees, 1e-9);
    }
  }
}

TEST(PlacementArithmetic, NewPlatesWidenTheGridAndExistingPlatesMoveWithIt) {
  // Plates stand 320 apart in two columns. Columns run towards larger x and rows towards smaller
  // y, so plate 4 stands at (320, -320).
  const PlateGrid two_columns{320, 2, true};
  const std::vector<std::string> four = {"1", "2", "3", "4"};
  auto corners = [](const std::vector<PlannedPlate>& layout) {
    std::vector<std::pair<double, double>> result;
    for (const PlannedPlate& plate : layout) result.emplace_back(plate.origin.x, plate.origin.y);
    return result;
  };
  using Corners = std::vector<std::pair<double, double>>;
  EXPECT_EQ(corners(plan_layout(two_columns, four, {})), (Corners{{0, 0}, {320, 0}, {0, -320}, {320, -320}}));
  // Five plates take three columns: plate 3 moves from (0, -320) to (640, 0).
  std::vector<PlannedPlate> five = plan_layout(two_columns, four, {0});
  EXPECT_EQ(corners(five), (Corners{{0, 0}, {320, 0}, {640, 0}, {0, -320}, {320, -320}}));
  // The 0 passed as the last argument is the slot of a new plate. It comes after the existing
  // plates and is found by its fresh key, having no plate number yet.
  EXPECT_EQ(five[4].key, PlateKey::fresh(0));
  EXPECT_EQ(origin_in(five, PlateKey::existing("3")), (PlateOrigin{640, 0}));
  // One plate stands at the origin whatever the stride is, so a stride of 0 is accepted for it.
  EXPECT_EQ(corners(plan_layout({0, 1, true}, {"1"}, {})), (Corners{{0, 0}}));
  EXPECT_TRUE(plan_layout({0, 1, true}, {"1"}, {0}).empty());  // no stride to lay two plates out
  // With the last grid field false, four plates get no layout even though a stride is given; an
  // empty list stands for that.
  EXPECT_TRUE(plan_layout({320, 2, false}, four, {}).empty());
}

// ---- Staging ----------------------------------------------------------------------------------

TEST(PlacementStaging, UnchangedValuesStageNothingAndTurnsDoNotAccumulate) {
  // This test stages but does not save, so it can open the shared fixture directly.
  ProjectSession session(testing::project_fixture("ops_four_plates.3mf"));
  EXPECT_TRUE(session.stage_move("2", 100, 110));
  EXPECT_FALSE(session.stage_move("2", 128, 128));  // where it is saved: the staged move goes
  EXPECT_TRUE(session.pending()->empty());

  // A turn is relative, so whole turns change nothing and return false, whatever their sign and
  // with blanks around the number.
  for (const char* whole_turns : {"360", "720", "-360", "0", " 0.0 "}) EXPECT_FALSE(session.stage_rotate("2", whole_turns));
  EXPECT_TRUE(session.stage_rotate("2", "90"));
  EXPECT_FALSE(session.stage_rotate("2", "360"));  // leaves the staged turn in place
  // Each turn starts from the saved lie: 45 replaces the staged 90 and is not added to it, so the
  // object ends at 45 and not at 135.
  EXPECT_TRUE(session.stage_rotate("2", "45"));
  ASSERT_EQ(session.pending()->size(), 1u);
  const StagedChange& turn = session.pending()->front();
  EXPECT_EQ(turn.label, "Rotation of Object 2");
  EXPECT_EQ(turn.old_value, "0.0 degrees");
  EXPECT_EQ(turn.new_value, "45 degrees further");
  const Transform12 nums = *session.effective_item_nums("2");
  EXPECT_NEAR(*transform_facts(nums)->z_rotation_degrees, 45, 1e-9);

  // A size is absolute, unlike a turn. 100.04 reads as 100.0 percent at one decimal and counts as
  // no change. Going back to 100 further down takes the staged 150 away, which leaves the turn
  // alone in the list.
  EXPECT_FALSE(session.stage_scale("2", "100.04"));
  EXPECT_TRUE(session.stage_scale("2", "150"));
  EXPECT_EQ(session.pending()->back().old_value, "100.0%");
  EXPECT_EQ(session.pending()->back().new_value, "150%");
  EXPECT_FALSE(session.stage_scale("2", "100"));
  EXPECT_EQ(session.pending()->size(), 1u);
}

TEST(PlacementStaging, ScalingKeepsTheLowestPointWhereItWas) {
  // The cube reaches 10 mm below its item origin, which stands 10 mm up: it rests on the plate.
  ProjectSession session(testing::project_fixture("ops_four_plates.3mf"));
  // Doubling about the item origin takes the lowest point from 10 to 20 mm below it, so the origin
  // has to rise from 10 to 20 for the cube to stay on the plate.
  ASSERT_TRUE(session.stage_scale("2", "200"));
  const StagedChange& scale = session.pending()->back();
  EXPECT_DOUBLE_EQ(scale.factor, 2);
  ASSERT_TRUE(scale.new_z);
  EXPECT_DOUBLE_EQ(*scale.new_z, 20);  // 10 mm higher
  const Transform12 nums = *session.effective_item_nums("2");
  EXPECT_DOUBLE_EQ(nums[11], 20);
  EXPECT_NEAR(lowest_point(*session.object_shape("2"), nums), 0, 1e-9);
}

TEST(PlacementStaging, AnObjectThatLiesBestButFloatsIsDroppedOntoThePlate) {
  // The cube rests when its origin is at 10. At 13 there is a gap of 3 mm, and at 8 the cube is 2
  // mm into the plate.
  Copy floating("ops_four_plates.3mf", "3D/3dmodel.model", " 128 128 10\"", " 128 128 13\"");
  ProjectSession session(floating.path);
  ASSERT_TRUE(session.stage_orient("2"));
  const StagedChange& drop = session.pending()->back();
  EXPECT_EQ(drop.label, "Height above the plate of Object 2");
  EXPECT_EQ(drop.old_value, "3.0 mm above the plate");
  EXPECT_EQ(drop.new_value, "resting on the plate");
  // Tells a change of height alone from a change of lie, since stage_orient stages both.
  EXPECT_TRUE(session.orient_is_drop("2"));
  EXPECT_NEAR((*session.effective_item_nums("2"))[11], 10, 1e-9);

  Copy sunk("ops_four_plates.3mf", "3D/3dmodel.model", " 128 128 10\"", " 128 128 8\"");
  ProjectSession sunk_session(sunk.path);
  ASSERT_TRUE(sunk_session.stage_orient("2"));
  EXPECT_EQ(sunk_session.pending()->back().old_value, "2.0 mm into the plate");
  // Resting already, lying best: nothing to do.
  ProjectSession resting(testing::project_fixture("ops_four_plates.3mf"));
  EXPECT_FALSE(resting.stage_orient("2"));
  EXPECT_FALSE(resting.orient_is_drop("2"));
}

TEST(PlacementStaging, AutoOrientLaysTheObjectDownWhereItStood) {
  Copy tilted = tilted_four_plates();
  ProjectSession session(tilted.path);
  ASSERT_TRUE(session.stage_orient("2"));
  EXPECT_EQ(session.pending()->back().label, "Lying direction of Object 2");
  EXPECT_FALSE(session.orient_is_drop("2"));
  const Transform12 nums = *session.effective_item_nums("2");
  // Laying the object down sets its height too: the origin stood at 30 in the file, and the lowest
  // point now has to be at 0.
  EXPECT_NEAR(lowest_point(*session.object_shape("2"), nums), 0, 1e-9);
  EXPECT_NEAR(nums[9], 128, 1e-9);  // the cube's footprint keeps its centre
  EXPECT_NEAR(nums[10], 128, 1e-9);
  EXPECT_NEAR(transform_facts(nums)->scale_percent, 100, 1e-4);  // the fixture's turn has six decimals
  // Asked again, it judges the saved lie again: the same change, staged once.
  EXPECT_TRUE(session.stage_orient("2"));
  EXPECT_EQ(session.pending()->size(), 1u);
  expect_near_nums(*session.effective_item_nums("2"), nums, "orient again");
}

TEST(PlacementStaging, RefusalsSayWhatIsWrongAndStageNothing) {
  // Object 4 takes its mesh from object_2.model, so naming a missing file leaves object 4 without
  // a shape while object 2 keeps its own.
  Copy no_mesh("ops_four_plates.3mf", "3D/3dmodel.model", "p:path=\"/3D/Objects/object_2.model\"",
               "p:path=\"/3D/Objects/missing.model\"");
  ProjectSession session(no_mesh.path);
  // One valid change is staged first, so the count of 1 further down shows that the refusals
  // neither added a change nor dropped this one.
  session.stage_move("2", 1, 2);
  struct Case {
    std::function<void()> action;
    std::string message;
  };
  const Case cases[] = {
      {[&] { session.stage_move("77", 1, 1); }, "No object with id 77."},
      {[&] { session.stage_rotate("77", "5"); }, "No object with id 77."},
      {[&] { session.stage_move("2", std::nan(""), 1); }, "The position for Object 2 must be numbers in millimetres."},
      {[&] { session.stage_move("2", 1, INFINITY); }, "The position for Object 2 must be numbers in millimetres."},
      {[&] { session.stage_new_plate("2", geometry::Spot{NAN, 1}); },
       "The position for Object 2 must be numbers in millimetres."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.action), c.message);
  // Text that merely begins with a number is not enough: 90% and 0x10 are refused as a whole. nan
  // and inf are no usable angles, and 1e400 is beyond the range of a double.
  for (const char* degrees : {"ninety", "nan", "inf", "1e400", "90%", "", "0x10"})
    EXPECT_EQ(refusal([&] { session.stage_rotate("2", degrees); }),
              "The rotation for Object 2 must be a number of degrees.")
        << degrees;
  for (const char* size : {"big", "nan", "-inf", "1e400", "150%", ""})
    EXPECT_EQ(refusal([&] { session.stage_scale("2", size); }),
              "The size for Object 2 must be a number of percent (100 is the original size).")
        << size;
  // These are readable numbers, so they get a message of their own: 0 would flatten the object and
  // a negative size would mirror it.
  for (const char* size : {"0", "-50"})
    EXPECT_EQ(refusal([&] { session.stage_scale("2", size); }), "The size for Object 2 must be a positive percentage.");
  EXPECT_EQ(refusal([&] { session.stage_orient("4"); }),
            "The shape of Object 4 could not be read from the file, so it cannot be turned automatically.");
  EXPECT_EQ(refusal([&] { session.stage_replate("2", "9"); }), "No plate 9 in this project.");
  ASSERT_EQ(session.pending()->size(), 1u);  // only the first move

  // With the last of the nine numbers at 0 the object has no thickness and therefore no current
  // size. Scaling needs that size to find its factor, as 100 to 50 percent is a factor of 0.5.
  Copy flat("ops_four_plates.3mf", "3D/3dmodel.model", "transform=\"1 0 0 0 1 0 0 0 1 128 128 10\"",
            "transform=\"1 0 0 0 1 0 0 0 0 128 128 10\"");
  ProjectSession flattened(flat.path);
  EXPECT_EQ(refusal([&] { flattened.stage_scale("2", "50"); }),
            "The current size of Object 2 could not be read, so it cannot be scaled here.");
  EXPECT_FALSE(flattened.object_transform_facts("2"));
}

TEST(PlacementStaging, PlateMovesReplaceEachOther) {
  ProjectSession session(testing::project_fixture("ops_four_plates.3mf"));
  EXPECT_FALSE(session.stage_replate("2", "1"));
  // The result is the slot of the new plate, counted from 0. Two objects sent to new plates get a
  // slot each.
  EXPECT_EQ(session.stage_new_plate("2"), 0);
  EXPECT_EQ(session.stage_new_plate("4"), 1);
  EXPECT_EQ(session.referenced_slots(), (std::vector<int>{0, 1}));
  // A move to plate 2 replaces the staged move of object 2 onto a new plate; the other new plate
  // stays, so the layout plans five plates.
  EXPECT_TRUE(session.stage_replate("2", "2"));
  ASSERT_EQ(session.pending()->size(), 2u);
  // The replacement stands at the end of the list, behind object 4's move, although object 2 was
  // moved first.
  EXPECT_EQ(session.pending()->back().label, "Plate of Object 2");
  EXPECT_EQ(session.pending()->back().old_value, "plate 1");
  EXPECT_EQ(session.pending()->back().new_value, "plate 2");
  EXPECT_EQ(session.planned_layout().size(), 5u);
  // Slot 0 is no longer referenced, yet the next slot is 2, after the one still in use, and the
  // gap is not filled.
  EXPECT_EQ(session.next_free_slot(), 2);
  // Back to its own plate: no plate move remains for it.
  EXPECT_FALSE(session.stage_replate("2", "1"));
  EXPECT_EQ(session.pending()->size(), 1u);
}

// ---- Preview equals save ------------------------------------------------------------------------

// Each object's numbers and plate as the pages preview them.
struct Preview {
  std::map<std::string, Transform12> nums;
  std::map<std::string, std::string> plate;
};

// Works on a session with staged changes and equally on one just read from a file, where the list
// is empty and the saved plates stand. The same function can therefore give both sides of the
// comparison.
Preview preview_of(const ProjectSession& session) {
  Preview preview;
  const std::vector<Plate> plates = session.plates();
  std::vector<int> slots = session.referenced_slots();
  int highest = 0;
  for (const Plate& plate : plates) highest = std::max(highest, std::stoi(plate.id));
  for (const ProjectObject& object : session.objects()) {
    preview.nums[object.id] = *session.effective_item_nums(object.id);
    std::string plate = session.plate_of_object(object.id);
    // A staged plate move overrides the saved plate; other kinds of change leave it as it is.
    for (const StagedChange& change : *session.pending()) {
      if (change.objectid != object.id) continue;
      if (change.kind == Kind::replate) plate = change.target;
      if (change.kind == Kind::replate_new) {
        // A new plate's number follows from the rank of its slot and not from the slot itself. If
        // slot 0 has been given up and slot 1 is the one left, its rank is 0, and with four saved
        // plates it becomes plate 5.
        const auto rank = std::find(slots.begin(), slots.end(), change.slot) - slots.begin();
        plate = std::to_string(highest + 1 + rank);
      }
    }
    preview.plate[object.id] = plate;
  }
  return preview;
}

// Saves, checks the written file from the outside, reads it back and compares it with the preview.
void expect_save_matches_preview(ProjectSession& session, const std::string& what) {
  // Has to be taken before the save, while the changes are still staged.
  const Preview before = preview_of(session);
  session.save();
  testing::expect_whole_bambu_file(session.path());
  // A new session, so the comparison rests on what the file holds and not on what the first
  // session remembers.
  ProjectSession reread(session.path());
  const Preview after = preview_of(reread);
  // A failed assertion ends this helper alone; the calling test goes on.
  ASSERT_EQ(before.nums.size(), after.nums.size()) << what;
  for (const auto& [id, nums] : before.nums) {
    expect_near_nums(nums, after.nums.at(id), what + ", object " + id);
    EXPECT_EQ(before.plate.at(id), after.plate.at(id)) << what << ", object " << id;
  }
}

TEST(PreviewEqualsSave, SizeThenLieThenSizeKeepsTheLastSizeResting) {
  Copy tilted = tilted_four_plates();
  ProjectSession session(tilted.path);
  ASSERT_TRUE(session.stage_scale("2", "200"));
  ASSERT_TRUE(session.stage_orient("2"));
  // 150 percent is measured against the original size and not the staged 200, so the result is 150
  // and not 300. The height has to fit the new lie and the last size together, or the object would
  // float or sink.
  ASSERT_TRUE(session.stage_scale("2", "150"));
  const Transform12 nums = *session.effective_item_nums("2");
  EXPECT_NEAR(transform_facts(nums)->scale_percent, 150, 1e-9);
  EXPECT_NEAR(lowest_point(*session.object_shape("2"), nums), 0, 1e-9);
  expect_save_matches_preview(session, "200%, orient, 150%");
  ProjectSession reread(session.path());
  // The tolerance is wider than above because these numbers have been through the text of the
  // file.
  EXPECT_NEAR(reread.object_transform_facts("2")->scale_percent, 150, 1e-4);
}

TEST(PreviewEqualsSave, ANewPlateWidensTheGridAndObjectsThatStayFollowTheirPlate) {
  Copy tilted = tilted_four_plates();
  ProjectSession session(tilted.path);
  ASSERT_EQ(session.stage_new_plate("2"), 0);
  // Object 6 sits on plate 3, whose corner moves from (0, -320) to (640, 0): shifted once.
  const Transform12 moved = *session.effective_item_nums("6");
  // That takes x from 128 to 768 and y from -192 to 128. Measured from the plate's corner, the
  // object stays at (128, 128).
  EXPECT_NEAR(moved[9], 128 + 640, 1e-9);
  EXPECT_NEAR(moved[10], -192 + 320, 1e-9);
  EXPECT_EQ(session.effective_origin(PlateKey::existing("3")), (PlateOrigin{640, 0}));
  // The new plate is the fifth, which in three columns means second row, second column.
  EXPECT_EQ(session.effective_origin(PlateKey::fresh(0)), (PlateOrigin{320, -320}));
  // The moved object stands at the new plate's centre.
  const Transform12 on_new = *session.effective_item_nums("2");
  EXPECT_NEAR(on_new[9], 320 + 128, 1e-9);
  EXPECT_NEAR(on_new[10], -320 + 128, 1e-9);
  expect_save_matches_preview(session, "new plate");
  ProjectSession reread(session.path());
  EXPECT_EQ(reread.plates().size(), 5u);
  EXPECT_EQ(reread.plate_of_object("2"), "5");
  EXPECT_EQ(reread.plate_grid().cols, 3);
}

TEST(PreviewEqualsSave, OrientingBesideANewPlateShiftsOnce) {
  // The y of -192 picks out object 6 on plate 3. It is tilted here so that orienting it has
  // something to do.
  Copy tilted("ops_four_plates.3mf", "3D/3dmodel.model", "transform=\"1 0 0 0 1 0 0 0 1 128 -192 10\"",
              "transform=\"1 0 0 0 0.866025 0.5 0 -0.5 0.866025 128 -192 30\"");
  ProjectSession session(tilted.path);
  // Sending object 4 to a new plate widens the grid, so plate 3 moves by (640, 320) under object
  // 6.
  ASSERT_EQ(session.stage_new_plate("4"), 0);
  ASSERT_TRUE(session.stage_orient("6"));
  const Transform12 nums = *session.effective_item_nums("6");
  // The shift belongs in the result once, giving (768, 128). If the staged lie already held it and
  // the layout added it again, this would read (1408, 448).
  EXPECT_NEAR(nums[9], 128 + 640, 1e-6);
  EXPECT_NEAR(nums[10], -192 + 320, 1e-6);
  expect_save_matches_preview(session, "orient beside a new plate");
}

TEST(PreviewEqualsSave, ADiscardedMoveLeavesNoTraceInALaterLie) {
  Copy tilted = tilted_four_plates();
  ProjectSession session(tilted.path);
  ASSERT_TRUE(session.stage_move("2", 60, 70));
  ASSERT_TRUE(session.stage_orient("2"));
  // Index 0 is the move, which was staged first. The lie was staged while that move was in force,
  // so a position remembered from then would leave the object at (60, 70) after the move is gone.
  ASSERT_TRUE(session.discard_pending(0));
  const Transform12 nums = *session.effective_item_nums("2");
  EXPECT_NEAR(nums[9], 128, 1e-9);
  EXPECT_NEAR(nums[10], 128, 1e-9);
  expect_save_matches_preview(session, "move discarded before orient");
}

TEST(PreviewEqualsSave, MultiPartObjectsAndInstancesMoveAsOne) {
  Copy two_part("ops_two_part.3mf");
  ProjectSession parts(two_part.path);
  ASSERT_TRUE(parts.stage_scale("4", "125"));
  ASSERT_TRUE(parts.stage_rotate("4", "30"));
  // The result is not checked, because the comparison after the save holds whether or not a better
  // lie was found.
  parts.stage_orient("4");
  ASSERT_TRUE(parts.stage_move("4", 90, 100));
  expect_save_matches_preview(parts, "two parts");

  Copy two_items("ops_two_items.3mf");
  ProjectSession instances(two_items.path);
  ASSERT_TRUE(instances.stage_move("2", 50, 60));
  ASSERT_TRUE(instances.stage_rotate("2", "90"));
  expect_save_matches_preview(instances, "two instances");
  // The second instance kept its distance to the first.
  const std::vector<BuildItem> items = instances.loaded()->items;
  ASSERT_EQ(items.size(), 2u);
  // The offset is still (60, 0) after a turn of 90 degrees, so each instance turns in place.
  // Turning the pair as a whole would have made it (0, 60).
  EXPECT_NEAR(items[1].numbers[9] - items[0].numbers[9], 60, 1e-6);
  EXPECT_NEAR(items[1].numbers[10] - items[0].numbers[10], 0, 1e-6);
}

TEST(PreviewEqualsSave, SeededRandomStagingAndDiscarding) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    // Each seed gets a file of its own, since a round ends by saving over its copy.
    Copy tilted = tilted_four_plates();
    ProjectSession session(tilted.path);
    // The standard fixes the numbers mt19937 gives for a seed. The plain remainder avoids the
    // library's distributions, whose results may differ between implementations.
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string ids[] = {"2", "4", "6", "8"};
    for (int step = 0; step < 14; ++step) {
      const std::string& id = ids[pick(4)];
      // The ranges hold valid input: places from 0 to 199.9 mm, turns from -360 to 359 degrees,
      // sizes from 25 to 324 percent and plates 1 to 4. A refusal is therefore a failure, reported
      // with its seed so that the round can be repeated.
      try {
        switch (pick(7)) {
          case 0: session.stage_move(id, pick(2000) / 10.0, pick(2000) / 10.0); break;
          case 1: session.stage_rotate(id, std::to_string(pick(720) - 360)); break;
          case 2: session.stage_scale(id, std::to_string(25 + pick(300))); break;
          case 3: session.stage_orient(id); break;
          case 4: session.stage_replate(id, std::to_string(1 + pick(4))); break;
          // Some calls give no spot and leave the place to the session, the others ask for (40,
          // 50).
          case 5: session.stage_new_plate(id, pick(2) ? std::optional<geometry::Spot>() : geometry::Spot{40, 50}); break;
          case 6:
            // The check is needed because pick takes a remainder, and an empty list would make
            // that a division by zero.
            if (!session.pending()->empty()) session.discard_pending(static_cast<std::size_t>(pick(static_cast<int>(session.pending()->size()))));
            break;
        }
      } catch (const ProjectError& error) {
        ADD_FAILURE() << "seed " << seed << ": " << error.what();
      }
    }
    // Discards and moves back may have emptied the list, which leaves no change to save.
    if (session.pending()->empty()) continue;
    expect_save_matches_preview(session, "seed " + std::to_string(seed));
  }
}

// ---- The save ---------------------------------------------------------------------------------

// A session whose staged list a test may set whole, and whose placement step can be made to
// damage what it writes.
class OpenSession : public ProjectSession {
 public:
  using ProjectSession::ProjectSession;
  using ProjectSession::replace_pending;
  // Makes write_placements cut a newly copied sub-file in half, which the check after writing has
  // to notice.
  bool damage_sub_file = false;
  // Makes write_placements drop a mesh file that a component still names, which has to be noticed
  // before writing.
  bool lose_mesh_file = false;

 protected:
  // Runs the real step first and then damages its result, so the damage passes through the rest of
  // save() as if the step itself had gone wrong. The returned map is the real step's in either
  // case.
  std::map<int, std::string> write_placements(const View& now, ProjectTriple& triple) const override {
    std::map<int, std::string> created = ProjectSession::write_placements(now, triple);
    // A removal gone wrong: object 4's mesh file goes, its component stays.
    if (lose_mesh_file) triple.remove("3D/Objects/object_2.model");
    if (!damage_sub_file) return created;
    // A copied sub-file gone wrong by a slip in the text surgery.
    CopyResult copied = copy_bambu(triple, triple, "2", 1, "1", [](int) { return "copy"; });
    // The copied triple has to be taken over first, because the sub-file cut below comes from the
    // copy.
    triple = std::move(copied.triple);
    std::string sub = *triple.find("3D/Objects/object_5.model");
    triple.put("3D/Objects/object_5.model", sub.substr(0, sub.size() / 2));
    return created;
  }
};

TEST(PlacementSave, AMoveToAPlateThatReplacedANewPlateMakesNoNewPlate) {
  Copy project("ops_four_plates.3mf");
  ProjectSession session(project.path);
  // The spot (30, 40) belongs to the new plate. The later move to plate 2 must not carry it over:
  // the object ends at that plate's centre, (448, 128).
  ASSERT_EQ(session.stage_new_plate("2", geometry::Spot{30, 40}), 0);
  ASSERT_TRUE(session.stage_replate("2", "2"));
  EXPECT_TRUE(session.referenced_slots().empty());
  expect_save_matches_preview(session, "new plate replaced");
  ProjectSession reread(project.path);
  EXPECT_EQ(reread.plates().size(), 4u);
  EXPECT_EQ(reread.plate_of_object("2"), "2");
  const Transform12 nums = *reread.effective_item_nums("2");
  EXPECT_NEAR(nums[9], 320 + 128, 1e-6);  // plate 2's centre
  EXPECT_NEAR(nums[10], 128, 1e-6);
}

TEST(PlacementSave, ACopyOrImportThatLostItsPlacementsWritesNothing) {
  Copy project("ops_four_plates.3mf");
  OpenSession session(project.path);
  const std::string original = testing::read_file(project.path);
  for (Kind kind : {Kind::copy, Kind::add_model}) {
    StagedChange change;
    change.kind = kind;
    change.objectid = "2";
    change.label = "Copies of Object 2";
    // The list is set directly, with a change that names an object but holds no placements, so the
    // save itself has to notice what is absent.
    session.replace_pending({change});
    EXPECT_THAT(refusal([&] { session.save(); }), HasSubstr("so nothing was written"));
  }
  EXPECT_EQ(testing::read_file(project.path), original);
}

TEST(PlacementSave, ABrokenSubFileFailsVerificationAndTheOriginalStays) {
  Copy project("ops_four_plates.3mf");
  OpenSession session(project.path);
  const std::string original = testing::read_file(project.path);
  // A valid move gives the save something to write; the damage is added on the way.
  ASSERT_TRUE(session.stage_move("2", 100, 100));
  session.damage_sub_file = true;
  EXPECT_THAT(refusal([&] { session.save(); }),
              HasSubstr("Verification failed, so the original file was restored untouched. Problems: "
                        "3D/Objects/object_5.model is not well-formed XML"));
  EXPECT_EQ(testing::read_file(project.path), original);
  // The change is still staged after the failed save, so the work is not lost with it.
  EXPECT_EQ(session.pending()->size(), 1u);
}

TEST(PlacementSave, AReferenceLeftDanglingStopsTheSaveBeforeAnythingIsWritten) {
  Copy project("ops_four_plates.3mf");
  OpenSession session(project.path);
  const std::string original = testing::read_file(project.path);
  ASSERT_TRUE(session.stage_move("2", 100, 100));
  session.lose_mesh_file = true;
  EXPECT_EQ(refusal([&] { session.save(); }),
            "The changes would leave the project with references to things it no longer holds (a component names the "
            "mesh file 3D/Objects/object_2.model, which is missing), so nothing was written.");
  EXPECT_EQ(testing::read_file(project.path), original);
  // That no backups folder exists shows that the save stopped before it began to work in the
  // project's folder.
  EXPECT_FALSE(fs::exists(project.folder.path() / "backups"));
  // A reference the file already had does not stop a save.
  Copy dangling("ops_four_plates.3mf", "3D/3dmodel.model", "p:path=\"/3D/Objects/object_2.model\"",
                "p:path=\"/3D/Objects/gone.model\"");
  ProjectSession old_damage(dangling.path);
  ASSERT_TRUE(old_damage.stage_move("2", 100, 100));
  // The move concerns object 2, whereas the missing mesh file belongs to object 4.
  EXPECT_THAT(old_damage.save().front(), HasSubstr("Saved and verified"));
}

TEST(PlacementSave, APlacementWithoutItsItemIsRefusedNamingWhatCouldNotBeDone) {
  Copy project("ops_four_plates.3mf");
  OpenSession session(project.path);
  StagedChange change;
  change.kind = Kind::replate;
  // No item places object 99, so the change has nothing to act on. Setting the list directly
  // leaves it to the save to find this out and to name both the move and the object.
  change.objectid = "99";
  change.target = "2";
  session.replace_pending({change});
  EXPECT_EQ(refusal([&] { session.save(); }), "Could not move to a plate object 99: its placement entry was not found.");
}

}  // namespace
}  // namespace tolvane::project
