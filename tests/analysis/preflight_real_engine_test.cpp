// The clearance and spiral vase warnings against a real slicer: Debian's prusa-slicer is given
// the same two cubes as STL files, and refuses to slice exactly when Tolvane warns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/preflight.hpp"
#include "project/project_session.hpp"
#include "support/helper_programs.hpp"
#include "support/table_project.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::analysis {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TableObject;
using testing::TableProject;

// The path serves twice: its absence skips the test, and it is the program started for every run.
constexpr const char* ENGINE = "/usr/bin/prusa-slicer";
// Both refusals are searched for as plain substrings of the slicer's output, so they must match
// its wording to the letter. A reworded message would count as "not refused" and then trip the
// check for an exported result.
const std::string TOO_CLOSE = "Some objects are too close; your extruder will collide with them.";
const std::string ONE_VASE = "Only a single object may be printed at a time in Spiral Vase mode.";

// Two 20 mm cubes side by side, `gap` apart.
std::vector<TableObject> two_cubes(double gap) {
  // Both cubes share Y and Z, so the distance between them lies purely along X. With a gap of 3, A
  // spans 100 to 120 and B spans 123 to 143.
  TableObject a, b;
  a.name = "Cube A";
  b.name = "Cube B";
  a.boxes = b.boxes = {{0, 0, 0, 20, 20, 20}};
  a.position = {100, 100, 0};
  b.position = {120 + gap, 100, 0};
  return {a, b};
}

// One way of printing, stated three times: as Orca-family keys, as PrusaSlicer keys and as
// command-line options. All three must describe the same settings, or the comparison with the
// engine means nothing.
struct Mode {
  std::string name;
  std::string check;
  std::string refusal;
  nlohmann::ordered_json orca;
  nlohmann::ordered_json prusa;
  std::vector<std::string> engine_options;
};

TEST(PreflightAgainstTheRealEngine, WarningsFireExactlyWhenPrusaSlicerRefuses) {
  if (!fs::exists(ENGINE)) GTEST_SKIP() << "prusa-slicer is not installed";
  const Mode modes[] = {
      {"by object", "radius", TOO_CLOSE,
       {{"enable_support", "1"}, {"print_sequence", "by object"}, {"extruder_clearance_radius", "20"}},
       {{"support_material", "1"}, {"complete_objects", "1"}, {"extruder_clearance_radius", "20"}},
       {"--complete-objects", "--extruder-clearance-radius", "20"}},
      {"spiral vase by layer", "spiral", ONE_VASE,
       {{"enable_support", "1"}, {"print_sequence", "by layer"}, {"spiral_mode", "1"}},
       {{"support_material", "1"}, {"complete_objects", "0"}, {"spiral_vase", "1"}},
       {"--spiral-vase", "--perimeters", "1", "--top-solid-layers", "0", "--fill-density", "0"}},
  };
  testing::TempFolder folder;
  for (const Mode& mode : modes) {
    // In by-object mode these gaps fall on both sides of the 20 mm radius: 3 and 19 are too close,
    // 21 is enough.
    for (double gap : {3.0, 19.0, 21.0}) {
      SCOPED_TRACE(mode.name + ", " + std::to_string(gap) + " mm apart");
      TableProject table;
      table.objects = two_cubes(gap);
      const fs::path a = folder.path() / "a.stl", b = folder.path() / "b.stl";
      testing::write_world_stl(a, table.objects[0]);
      testing::write_world_stl(b, table.objects[1]);
      // Without --dont-arrange the slicer would place the cubes itself and the chosen gap would be
      // lost; --merge puts both files on one plate.
      std::vector<std::string> command = {ENGINE, "--export-gcode", "--merge", "--dont-arrange"};
      command.insert(command.end(), mode.engine_options.begin(), mode.engine_options.end());
      command.insert(command.end(), {"-o", (folder.path() / "out.gcode").string(), a.string(), b.string()});
      const platform::ProcessResult engine = testing::run_program(command, folder.path());
      const bool refused = engine.output.find(mode.refusal) != std::string::npos;
      // A crash or a rejected option also produces no refusal text, so a run that was not refused
      // has to show that it really sliced.
      if (!refused) EXPECT_THAT(engine.output, HasSubstr("Slicing result exported"));

      // One engine run is held against two project files of the same cubes, each read with the key
      // table that matches its settings.
      for (const auto& [settings, keys] : {std::pair{mode.orca, &ORCA_FAMILY_KEYS}, std::pair{mode.prusa, &PRUSA_SLICER_KEYS}}) {
        table.settings = settings;
        const fs::path project = folder.path() / "cubes.3mf";
        testing::write_table_project(project, table);
        project::ProjectSession session(project);
        std::vector<Warning> found = warnings(session, *keys);
        const bool warned = std::any_of(found.begin(), found.end(), [&](const Warning& w) { return w.check == mode.check; });
        EXPECT_EQ(warned, refused) << (keys == &ORCA_FAMILY_KEYS ? "Orca-family keys" : "PrusaSlicer keys");
        // The exact count also fails the test when some unrelated warning appears beside the
        // expected one.
        EXPECT_EQ(found.size(), warned ? 1u : 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::analysis
