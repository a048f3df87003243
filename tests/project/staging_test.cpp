/*
 * Opens ProjectSession on a one-plate fixture project, stages changes to its settings and checks
 * the pending list that results. Each test builds its own sessions, so no staged change carries
 * over from one test to the next, but inside a test the calls build on each other and their order
 * matters. The first tests cover how changes are added, replaced, cancelled, refused and
 * discarded. The last two cover the questions and advice that follow from the staged values.
 */
#include <gtest/gtest.h>

#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/project_fixtures.hpp"
#include "support/refusal.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;
using testing::project_fixture;

using testing::refusal;

TEST(Staging, ASettingIsStagedReplacedAndDroppedByTheReplacementRule) {
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  // The source set here is recorded on the changes staged after it, until the next call sets
  // another.
  session.set_stage_source("/project/quality");
  EXPECT_TRUE(session.stage_setting("curr_bed_type", "Cool Plate"));
  session.set_stage_source("/project/others");
  EXPECT_TRUE(session.stage_object_setting("2", "wall_loops", "6"));
  EXPECT_TRUE(session.stage_setting("curr_bed_type", "Engineering Plate"));
  auto staged = session.pending();
  // Three changes were staged but two remain, because the second bed type replaced the first. The
  // size is asserted since back() and front() need a non-empty list.
  ASSERT_EQ(staged->size(), 2u);
  // The re-staged change moved to the end with the newest value and source page.
  EXPECT_EQ(staged->back().label, "Setting curr_bed_type");
  EXPECT_EQ(staged->back().new_value, "Engineering Plate");
  // The old value is the one saved in the project, not the Cool Plate that was staged in between.
  EXPECT_EQ(staged->back().old_value, "Textured PEI Plate");
  EXPECT_EQ(staged->back().source, "/project/others");
  // The object change was staged second, yet it is first now that the bed type has moved behind
  // it.
  EXPECT_EQ(staged->front().label, "Wall count for Bracket & clip only");
  // Back to the saved value: the change goes and nothing is staged.
  EXPECT_FALSE(session.stage_setting("curr_bed_type", "Textured PEI Plate"));
  // Only the object change is left. The call above returned false although it shortened the list:
  // the result tells whether a change is staged, not whether the list was altered.
  EXPECT_EQ(session.pending()->size(), 1u);
}

TEST(Staging, RefusalsSayWhatIsWrongAndStageNothing) {
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  // The action is a std::function so that one table can hold calls to different staging methods.
  // The lambdas capture the session by reference and all act on the same one.
  struct Case {
    std::function<void()> action;
    std::string message;
  };
  const Case cases[] = {
      {[&] { session.stage_setting("no_such_key", "1"); },
       "No setting named no_such_key exists in this project. Tolvane never invents new keys, because the slicer would "
       "ignore or reject them."},
      {[&] { session.stage_setting("filament_type", "PLA"); }, "filament_type is a per-filament list setting."},
      {[&] { session.stage_setting("filament_type", Json::array({"PLA"})); },
       "filament_type needs exactly 2 values (one per filament slot); got 1."},
      {[&] { session.stage_object_setting("77", "wall_loops", "3"); }, "No object with id 77."},
      {[&] { session.stage_object_setting("2", "no_such_key", "3"); },
       "No setting named no_such_key exists in this project, so it cannot be overridden per object."},
      {[&] { session.stage_object_setting("2", "filament_type", "PLA"); },
       "filament_type is a per-filament list setting and cannot be overridden per object."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.action), c.message);
  // Because the cases share one session, this single check covers all of them: a change left
  // behind by any refused call would show up here.
  EXPECT_TRUE(session.pending()->empty());
}

// An empty value asks for the object's override to be removed. What that does depends on whether
// the override is saved in the project, only staged, or absent.
TEST(Staging, ObjectOverridesAreSetRemovedAndUnstaged) {
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  // An override the object has: removing it is a change; setting it to its value is none.
  EXPECT_TRUE(session.stage_object_setting("2", "sparse_infill_density", ""));
  EXPECT_EQ(session.pending()->back().label, "Remove the Infill density override from Bracket & clip");
  // The fixture saves 20% for this object, so staging 20% cancels the staged removal and leaves
  // the list empty.
  EXPECT_FALSE(session.stage_object_setting("2", "sparse_infill_density", "20%"));
  EXPECT_TRUE(session.pending()->empty());
  // An override it lacks: its old value names the project's.
  EXPECT_TRUE(session.stage_object_setting("2", "curr_bed_type", "Cool Plate"));
  EXPECT_EQ(session.pending()->back().old_value, "project value Textured PEI Plate");
  // Removing an override that is only staged drops the staged change.
  EXPECT_TRUE(session.stage_object_setting("2", "curr_bed_type", ""));
  EXPECT_TRUE(session.pending()->empty());
  // Neither a saved nor a staged override exists by now, so there is nothing to remove and the
  // result is false. The same call returned true just before, when it had a staged change to drop.
  EXPECT_FALSE(session.stage_object_setting("2", "curr_bed_type", ""));
}

TEST(Staging, DiscardingOneOrManyKeepsTheRestInOrder) {
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  session.stage_setting("curr_bed_type", "Cool Plate");
  session.stage_setting("print_settings_id", "0.12mm Fine @BBL X1C");
  session.stage_setting("printer_settings_id", "Bambu Lab P1S 0.4 nozzle");
  session.stage_object_setting("2", "wall_loops", "5");
  // Four changes are staged, at indexes 0 to 3. An index past the end gives nullopt and removes
  // nothing.
  EXPECT_EQ(session.discard_pending(9), std::nullopt);
  EXPECT_EQ(session.discard_pending(1)->label, "Setting print_settings_id");
  // The list is now bed type, printer, wall count. The indexes refer to the list as it stands
  // before the call: 0 and 2 go, the repeated 2 counts once and 7 is ignored. The labels come back
  // in list order, not in the order asked for.
  EXPECT_EQ(session.discard_many({2, 0, 2, 7}),
            (std::vector<std::string>{"Setting curr_bed_type", "Wall count for Bracket & clip only"}));
  ASSERT_EQ(session.pending()->size(), 1u);
  EXPECT_EQ(session.pending()->front().label, "Setting printer_settings_id");
}

TEST(Staging, TheInfillQuestionComesOnlyForPatternsThatCannotPrintSolid) {
  struct Case {
    const char* density;
    const char* pattern;
    std::vector<std::string> advice;
  };
  // A question needs both a density of at least 100 and a pattern that cannot print solid. "120 %"
  // and "GRID" show that a blank before the percent sign and capital letters make no difference,
  // while 99.9%, a density that is no number and an empty pattern raise nothing.
  const Case cases[] = {
      {"100%", "gyroid", {"Gyroid infill pattern doesn't support 100% density."}},
      {"120 %", "GRID", {"Grid infill pattern doesn't support 100% density."}},
      {"100%", "zig-zag", {}},
      {"100", "concentric", {}},
      {"99.9%", "gyroid", {}},
      {"lots", "gyroid", {}},
      {"100%", "", {}},
  };
  for (const Case& c : cases) {
    ProjectSession session(project_fixture("session_one_plate.3mf"));
    session.stage_setting("sparse_infill_density", c.density);
    session.stage_setting("sparse_infill_pattern", c.pattern);
    EXPECT_EQ(session.advice(), c.advice) << c.density << " " << c.pattern;
    EXPECT_EQ(session.infill_conflict().has_value(), !c.advice.empty());
  }
  // Without a slicer program the print profile cannot be read: the usual density is offered.
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  EXPECT_EQ(session.default_infill_density(), "15%");
}

TEST(Staging, TheUnitQuestionComesForBareNumbersOverAHundredUntilAnswered) {
  struct Case {
    const char* value;
    bool asked;
  };
  // Blanks around the number are ignored and 1e3 is read as 1000. The limit itself is not asked
  // about: 100 passes, 150 does not.
  for (const Case& c : {Case{"150", true}, Case{" 150 ", true}, Case{"150%", false}, Case{"90", false},
                        Case{"100", false}, Case{"1e3", true}, Case{"far", false}}) {
    ProjectSession session(project_fixture("session_one_plate.3mf"));
    session.stage_setting("max_travel_detour_distance", c.value);
    EXPECT_EQ(session.unit_conflict().has_value(), c.asked) << c.value;
  }
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  session.stage_setting("max_travel_detour_distance", "150");
  EXPECT_EQ(session.unit_conflict()->key, "max_travel_detour_distance");
  // True means percent: the sign is added to the staged 150, and the pending change then holds the
  // new text.
  EXPECT_EQ(session.answer_unit("max_travel_detour_distance", true), "150%");
  EXPECT_EQ(session.unit_conflict(), std::nullopt);
  EXPECT_EQ(session.pending()->back().new_value, "150%");
  EXPECT_EQ(session.answer_unit("layer_height", false), std::nullopt);
  // Millimetres: the value stays, the question does not come back.
  session.stage_setting("max_travel_detour_distance", "200");
  // The earlier answer does not cover a newly staged bare number, so 200 raises the question
  // again.
  EXPECT_TRUE(session.unit_conflict());
  EXPECT_EQ(session.answer_unit("max_travel_detour_distance", false), "200");
  EXPECT_EQ(session.unit_conflict(), std::nullopt);
}

}  // namespace
}  // namespace tolvane::project
