/*
 * Opens small 3MF fixtures through ProjectSession and checks what a user is shown: objects,
 * plates, layout, notes, summary and failure texts. A session reads its file when built and again
 * on reload, and staged changes lie over the loaded facts without altering them. The later tests
 * rely on that split: a failed reload must leave both the load and the staged list in place, and
 * readers on other threads must get one complete load. Faults are injected through a replaceable
 * file system.
 */
#include "project/project_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "project/profiles.hpp"
#include "project_error.hpp"
#include "slicers/version_cautions.hpp"
#include "support/faulty_file_system.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::project {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stand in the
// namespace of their types. Inside the unnamed namespace below they would not be found, and a
// failed comparison would print less readable values.
void PrintTo(const PlateGrid& grid, std::ostream* out) {
  *out << "{stride " << grid.stride << ", cols " << grid.cols << (grid.reliable ? ", reliable}" : ", unreliable}");
}
void PrintTo(const PlateOrigin& origin, std::ostream* out) { *out << "(" << origin.x << ", " << origin.y << ")"; }

namespace {

using testing::project_fixture;

// Keeps the session's order, so comparing the ids also checks the order in which objects are
// reported.
std::vector<std::string> ids_of(const std::vector<ProjectObject>& objects) {
  std::vector<std::string> ids;
  for (const ProjectObject& object : objects) ids.push_back(object.id);
  return ids;
}

// Returns the message of a failed open, or "(opened)" when it succeeds, so a text comparison fails
// visibly in that case. Only ProjectError is caught: any other exception type reaches GoogleTest
// and fails the test.
std::string load_error(const std::filesystem::path& path) {
  try {
    ProjectSession session(path);
  } catch (const ProjectError& error) {
    return error.what();
  }
  return "(opened)";
}

// Expected from each fixture with the H2D printer and no filament map; the mapped H2D fixture must
// not give it.
const std::string DUAL_NOZZLE_NOTE =
    "Project note: this dual-nozzle project has no filament-to-nozzle map yet. Saving a mapping from the "
    "Filaments tab will create it.";

// Notes and summary lines are compared as whole vectors, so an extra line, a missing one or a
// changed order fails. In the quirks row, for instance, the unreadable position comes first, then
// the nozzle note, then the bookkeeping note.
TEST(ProjectSession, EachFixtureGivesItsNotesPlatesGridAndSummary) {
  struct Case {
    const char* fixture;
    std::vector<std::string> object_ids;
    std::vector<std::string> plate_ids;
    // Stride, columns and reliability: plates 256 mm wide lie 320 apart, and a stride of 0 means
    // that no plate size was found.
    PlateGrid grid;
    std::vector<std::string> notes;
    std::vector<std::string> summary;
  };
  // These three lines are shared by the rows whose fixtures name the same printer, profile and
  // bed. A fixture that lacks one of these facts has no such line in its summary, so later lines
  // move up.
  const std::string printer = "Printer: Bambu Lab X1 Carbon 0.4 nozzle";
  const std::string profile = "Print profile: 0.20mm Standard @BBL X1C";
  const std::string bed = "Build plate: Textured PEI Plate";
  const Case cases[] = {
      {"session_one_plate.3mf", {"2"}, {"1"}, {320, 1, true}, {},
       {"1 object: Bracket & clip", printer, profile, bed}},
      {"session_two_plates.3mf", {"2", "4"}, {"1", "2"}, {320, 2, true}, {},
       {"2 objects: Part 2, Part 4", printer, profile, bed, "2 build plates - see Placement"}},
      // Four plates in a row: four columns fit every object, better than the start value of two.
      {"session_four_in_row.3mf", {"2", "4", "6", "8"}, {"1", "2", "3", "4"}, {320, 4, true}, {},
       {"4 objects: Part 2, Part 4, Part 6, Part 8", printer, profile, bed, "4 build plates - see Placement"}},
      {"session_far_plates.3mf", {"2", "4", "6"}, {"1", "2", "3"}, {320, 2, false},
       {"Project note: this project has 3 build plates, but their layout could not be read reliably - positions "
        "are shown in raw coordinates and moving objects between plates is disabled for this project."},
       {"3 objects: Part 2, Part 4, Part 6", printer, profile, bed, "3 build plates - see Placement"}},
      // Object 6 has a block but no item, object 8 an item but no block; object 10 is named with blanks only.
      {"session_blocks_and_items.3mf", {"2", "8", "10"}, {"1"}, {320, 1, true}, {},
       {"3 objects: Part 2, (unnamed object), (unnamed object)", printer, profile, bed}},
      {"session_h2d_no_map.3mf", {"2"}, {"1"}, {320, 1, true}, {DUAL_NOZZLE_NOTE},
       {"1 object: Part 2", "Printer: Bambu Lab H2D 0.4 nozzle", profile, bed}},
      {"session_h2d_mapped.3mf", {"2"}, {"1"}, {320, 1, true}, {},
       {"1 object: Part 2", "Printer: Bambu Lab H2D 0.4 nozzle", profile, bed,
        "Filament to nozzle mapping mode: Manual"}},
      {"session_odd_lists.3mf", {"2"}, {"1"}, {320, 1, true},
       {"Project note: these per-filament settings have an unexpected number of values and can only be edited slot "
        "by slot on their own pages: hot_plate_temp, fan_max_speed."},
       {"1 object: Part 2", printer, profile, bed}},
      {"session_no_printer.3mf", {}, {"1"}, {320, 1, true},
       {"Project note: no printable objects were found in this project - the Placement and per-object filament "
        "controls will be empty. Import a model in Bambu Studio and save again if that is unexpected.",
        "Project note: the project does not name its printer, so preset lists cannot be filtered to your machine."},
       {"0 objects: ", profile, bed}},
      // The archive engine's fixture: the H2D printer without a map, no printable area, no bookkeeping.
      {"two_objects.3mf", {"2", "4"}, {"1"}, {0, 1, true},
       {DUAL_NOZZLE_NOTE,
        "Project note: the file's changed-settings bookkeeping is missing; Tolvane will rebuild it on the first "
        "save."},
       {"2 objects: Cube & Co, Ball", "Printer: Bambu Lab H2D 0.4 nozzle", "Print profile: 0.20mm Standard @BBL H2D"}},
      {"quirks.3mf", {"2", "4"}, {"1"}, {0, 1, true},
       {"Project note: 1 object position(s) could not be read and will not appear on the Placement tab.",
        DUAL_NOZZLE_NOTE,
        "Project note: the file's changed-settings bookkeeping is missing; Tolvane will rebuild it on the first "
        "save."},
       {"2 objects: Cube & Co, Ball", "Printer: Bambu Lab H2D 0.4 nozzle",
        "Print profile: 0.20mm Standard @BBL H2D"}},
  };
  for (const Case& c : cases) {
    // Adds the fixture's name to each failure in this round, since all rows share the same
    // expectations.
    SCOPED_TRACE(c.fixture);
    ProjectSession session(project_fixture(c.fixture));
    EXPECT_EQ(ids_of(session.objects()), c.object_ids);
    std::vector<std::string> plate_ids;
    for (const Plate& plate : session.plates()) plate_ids.push_back(plate.id);
    EXPECT_EQ(plate_ids, c.plate_ids);
    EXPECT_EQ(session.plate_grid(), c.grid);
    EXPECT_EQ(session.structure_notes(), c.notes);
    EXPECT_EQ(session.summary(), c.summary);
  }
}

TEST(ProjectSession, ALongListOfObjectsIsNamedInPart) {
  ProjectSession session(project_fixture("session_many_objects.3mf"));
  EXPECT_EQ(session.objects().size(), 400u);
  // Ten names are written out and the rest counted: 400 objects less 10 leaves "390 more".
  EXPECT_EQ(session.summary().front(),
            "400 objects: Part 2, Part 4, Part 6, Part 8, Part 10, Part 12, Part 14, Part 16, Part 18, Part 20 and 390 more");
}

TEST(ProjectSession, ObjectsCarryNamesPositionsExtrudersAndOverrides) {
  ProjectSession session(project_fixture("session_one_plate.3mf"));
  std::vector<ProjectObject> objects = session.objects();
  // Stops the test here if the count is wrong, because the lines below index the first element.
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].name, "Bracket & clip");
  EXPECT_EQ(objects[0].x, 100);
  EXPECT_EQ(objects[0].y, 120);
  // The first extruder line holding digits counts; "x" before it does not.
  EXPECT_EQ(objects[0].extruder, "2");
  // Part-level metadata is not read; a repeated key keeps its last value.
  EXPECT_EQ(session.object_overrides("2").dump(), R"({"wall_loops":"4","sparse_infill_density":"20%"})");
  // An unknown object id gives an empty JSON object, not null and not an exception.
  EXPECT_EQ(session.object_overrides("9").dump(), "{}");

  // Object 8 has no settings block, so its name is the placeholder and its extruder empty, yet its
  // build item still puts it on plate 1. Object 6 has no build item, so no plate is given for it.
  ProjectSession mixed(project_fixture("session_blocks_and_items.3mf"));
  EXPECT_EQ(mixed.objects()[1].name, "(unnamed object)");
  EXPECT_EQ(mixed.objects()[1].extruder, "");
  EXPECT_EQ(mixed.plate_of_object("8"), "1");
  EXPECT_EQ(mixed.plate_of_object("6"), "");
}

TEST(ProjectSession, PlatesOriginsAndFilamentMaps) {
  ProjectSession two(project_fixture("session_two_plates.3mf"));
  std::vector<Plate> plates = two.plates();
  EXPECT_EQ(plates[0].name, "Plate 1");
  EXPECT_FALSE(plates[0].locked);
  EXPECT_EQ(plates[1].object_ids, std::vector<std::string>{"4"});
  EXPECT_EQ(plates[1].spiral_mode, "true");
  // Two columns of stride 320 put the second plate at X 320 in the first row. An id that no plate
  // has gives nullopt.
  EXPECT_EQ(two.plate_origin("2"), (PlateOrigin{320, 0}));
  EXPECT_EQ(two.plate_origin("7"), std::nullopt);
  EXPECT_EQ(two.plate_size(), (PlateSize{256, 256}));

  ProjectSession row(project_fixture("session_four_in_row.3mf"));
  // The fourth plate is index 3 in a row of four: 3 times 320 is 960. With two columns it would
  // lie in the second row at (320, -320).
  EXPECT_EQ(row.plate_origin("4"), (PlateOrigin{960, 0}));

  // With an unreliable grid even the first plate has no origin, although it would be (0, 0) for
  // any column count. Callers must therefore handle a missing origin for each plate.
  ProjectSession far(project_fixture("session_far_plates.3mf"));
  for (const char* id : {"1", "2", "3"}) EXPECT_EQ(far.plate_origin(id), std::nullopt) << id;

  ProjectSession mapped(project_fixture("session_h2d_mapped.3mf"));
  EXPECT_EQ(mapped.filament_map(), (FilamentMap{"Manual", {"2", "1"}}));
  // Called without an id, filament_map gives the same map as for plate 1. A plate id the project
  // doesn't have gives an empty map.
  EXPECT_EQ(mapped.filament_map("1"), mapped.filament_map());
  EXPECT_EQ(mapped.filament_map("2"), FilamentMap{});

  // Plate 2 of this fixture has maps but no mode: no map.
  ProjectSession auto_mapped(project_fixture("mapped.3mf"));
  EXPECT_EQ(auto_mapped.filament_map(), (FilamentMap{"Auto For Flush", {"1", "1", "2"}}));
  EXPECT_EQ(auto_mapped.filament_map("2"), FilamentMap{});
}

TEST(ProjectSession, FilamentCountAndNames) {
  // Ids and types of two filaments: an empty id falls back to the type.
  ProjectSession one(project_fixture("session_one_plate.3mf"));
  // The count and the names must agree in length, because a name's index is its filament slot.
  EXPECT_EQ(one.filament_count(), 2);
  EXPECT_EQ(one.filament_names(), (std::vector<std::string>{"Bambu PLA Basic @BBL X1C", "PETG"}));
  // Five types and three colours: the first non-empty list counts.
  ProjectSession five(project_fixture("two_objects.3mf"));
  EXPECT_EQ(five.filament_count(), 5);
  // No filament ids are available here, so the names are the types, and a type that is used
  // several times is repeated and not merged.
  EXPECT_EQ(five.filament_names(), (std::vector<std::string>{"PLA", "PETG", "PLA", "PLA", "PLA"}));
}

// Each row pairs a stamped fixture with the version rules of one slicer family. An unverified
// version must put its caution first among the notes, while a verified one must leave the notes
// empty. A file without a recognised stamp is named as unknown and gets no caution, as there is no
// version to judge.
TEST(ProjectSession, ApplicationAndVersionCautions) {
  auto bambu = std::make_shared<slicers::BambuCompat>();
  auto creality = std::make_shared<slicers::CrealityCompat>();
  // The entry "2.4" covers its patch versions: the project stamped 2.4.1 is accepted and the one
  // stamped 2.2.0 is cautioned. When the OrcaSlicer marker is blank, the application shown is the
  // BambuStudio stamp.
  auto orca = std::make_shared<slicers::FamilyCompat>("OrcaSlicer", std::vector<std::string>{"2.4"}, "OrcaSlicer 2.4",
                                                       slicers::VersionMarker{slicers::VersionMarker::Kind::metadata,
                                                                               "OrcaSlicer"});
  struct Case {
    const char* fixture;
    std::shared_ptr<const slicers::VersionCaution> compat;
    const char* application;
    bool caution;
  };
  const Case cases[] = {
      {"stamp_bambu_verified.3mf", bambu, "BambuStudio-02.08.02.61", false},
      {"stamp_bambu_newer.3mf", bambu, "BambuStudio-02.09.01.05", true},
      {"stamp_orca.3mf", orca, "OrcaSlicer-2.4.1", false},
      {"stamp_orca_older.3mf", orca, "OrcaSlicer-2.2.0", true},
      {"stamp_orca_blank.3mf", orca, "BambuStudio-02.08.02.61", false},
      {"stamp_creality.3mf", creality, "Creality_Print V7.2.2.5483 Release", false},
      {"stamp_creality_older.3mf", creality, "Creality_Print V6.0.4.2100 Release", true},
      {"stamp_unknown.3mf", bambu, "(unknown application)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ProjectSession session(project_fixture(c.fixture), {.compat = c.compat});
    EXPECT_EQ(session.application(), c.application);
    std::vector<std::string> notes = session.structure_notes();
    if (c.caution) {
      // front() on an empty vector is undefined, so the test has to stop here when the caution is
      // missing.
      ASSERT_FALSE(notes.empty());
      EXPECT_EQ(notes.front(), "Project note: " + c.compat->unverified_note(c.application, "This project"));
    } else {
      // The streamed front() is evaluated only when the expectation fails, which means there is a
      // note to print.
      EXPECT_TRUE(notes.empty()) << notes.front();
    }
  }
}

TEST(ProjectSession, MissingPresetLibraryIsNotedOnlyWhenASlicerIsSet) {
  testing::TempFolder folder;
  std::shared_ptr<const PresetLibrary> presets = bambu_profiles();
  const std::string note =
      "Project note: the slicer's preset library was not found next to the slicer program, so preset switching is "
      "unavailable. Check the slicer path in Settings - a slicer update may have moved things.";
  // The temporary folder is empty, so the path is set but no preset library lies beside it.
  ProjectSession with_path(project_fixture("session_one_plate.3mf"),
                           {.slicer_exe = (folder.path() / "bambu-studio").string(), .presets = presets});
  EXPECT_EQ(with_path.structure_notes(), std::vector<std::string>{note});
  // The same preset library object without a slicer path gives no note: a user who has set no
  // slicer has nothing to correct.
  ProjectSession without_path(project_fixture("session_one_plate.3mf"), {.presets = presets});
  EXPECT_TRUE(without_path.structure_notes().empty());
}

// Each message is checked by its start and its end, because the middle may hold parser details. A
// folder given as the path reads as a file not found, just like a path that doesn't exist. Missing
// entries are named, so the user can tell which part of the project is absent.
TEST(ProjectSession, FilesThatCannotBeOpenedSayWhyInPlainWords) {
  testing::TempFolder folder;
  const std::string missing_start = "This file is missing ";
  const std::string missing_end =
      ", so it is not a saved Bambu Studio project. Open the model in Bambu Studio, save the project once "
      "(Ctrl+Shift+S), and try again.";
  struct Case {
    std::filesystem::path path;
    std::string starts;
    std::string ends;
  };
  const Case cases[] = {
      {folder.path() / "gone.3mf", "File not found: " + (folder.path() / "gone.3mf").string(), ""},
      {folder.path(), "File not found: " + folder.path().string(), ""},
      {project_fixture("not_a_zip.3mf"), "Could not read the file as a 3MF archive: ", ""},
      {project_fixture("no_settings.3mf"), missing_start + "Metadata/project_settings.config" + missing_end, ""},
      {project_fixture("bare.3mf"), missing_start + "Metadata/model_settings.config" + missing_end, ""},
      {project_fixture("settings_not_json.3mf"), "project_settings.config is not valid JSON: ", ""},
      {project_fixture("settings_nested_deep.3mf"),
       "project_settings.config cannot be read: arrays and objects are nested more than 64 levels deep, deeper than "
       "any real file.",
       ""},
      {project_fixture("settings_list.3mf"),
       "project_settings.config does not hold a settings object, so this is not a normal Bambu Studio project. "
       "Save the project from Bambu Studio once and try again.",
       ""},
      {project_fixture("model_not_utf8.3mf"), "A text entry inside this project is damaged (not valid UTF-8: byte 0xFF",
       "). Open the model in Bambu Studio and save the project again to get a clean file."},
      {project_fixture("transform_word.3mf"), "The placement of object 2 in this project holds something that is not a number",
       "save it again to get a clean file."},
      {project_fixture("transform_nan.3mf"),
       "The placement of object 2 in this project holds something that is not a number ('nan' is not a finite number)",
       "save it again to get a clean file."},
      {project_fixture("transform_inf.3mf"),
       "The placement of object 2 in this project holds something that is not a number ('-inf' is not a finite number)",
       "save it again to get a clean file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string message = load_error(c.path);
    EXPECT_TRUE(message.starts_with(c.starts)) << message;
    // An empty end matches any message, so rows without one are judged by their start alone.
    EXPECT_TRUE(message.ends_with(c.ends)) << message;
    // For the "File not found" rows the start is already the complete message, so nothing may
    // follow it.
    if (c.ends.empty() && c.starts.find("File not") == 0) {
      EXPECT_EQ(message, c.starts);
    }
  }
  // nlohmann::json puts its own exception tag in front of its messages, and that tag must not
  // reach the user.
  EXPECT_EQ(load_error(project_fixture("settings_not_json.3mf")).find("[json.exception"), std::string::npos);
}

// 150,000 tags of each kind opened and never closed (a few KB zipped): every scanner reads the
// text once, so the project opens at once with what it holds; one search per tag took minutes.
TEST(ProjectSession, TagsNeverClosedCostOnePass) {
  for (const char* fixture : {"unclosed_settings_tags.3mf", "unclosed_model_tags.3mf"}) {
    SCOPED_TRACE(fixture);
    ProjectSession session(project_fixture(fixture));
    std::vector<ProjectObject> objects = session.objects();
    // The unclosed tags must neither hide the real objects nor add any, and the names show that
    // the settings were still matched to them.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].name, "Cube & Co");
    EXPECT_EQ(objects[1].name, "Ball");
  }
}

TEST(ProjectSession, AProjectSavedByPrusaSlicerIsNotABambuProject) {
  // The file comes from a real prusa-slicer, so without the program the test is skipped, not
  // failed.
  std::optional<std::filesystem::path> saved = testing::prusa_saved_project();
  if (!saved) GTEST_SKIP() << "prusa-slicer is not installed";
  EXPECT_EQ(load_error(*saved),
            "This file is missing Metadata/model_settings.config, so it is not a saved Bambu Studio project. Open the "
            "model in Bambu Studio, save the project once (Ctrl+Shift+S), and try again.");
}

// One staged list holds preset, extruder, object and plain setting changes, which are applied from
// first to last. The effective_ methods, filament_names and summary show the result, while objects
// and loaded keep showing the saved project.
TEST(ProjectSession, EffectiveValuesApplyStagedChangesInOrder) {
  // Staging itself arrives with the editor; a subclass stands in for it here.
  struct Staging : ProjectSession {
    using ProjectSession::ProjectSession;
    using ProjectSession::replace_pending;
  };
  Staging session(project_fixture("session_one_plate.3mf"));
  auto change = [](StagedChange::Kind kind) {
    StagedChange staged;
    staged.kind = kind;
    return staged;
  };
  StagedChange printer = change(StagedChange::Kind::preset);
  printer.scope = "machine";
  printer.name = "Bambu Lab P1S 0.4 nozzle";
  // The preset's own printer_settings_id is passed over: the summary below shows the staged name
  // instead. The bed type stands here so that the later setting has something to override.
  printer.values = {{"printer_settings_id", "ignored"}, {"curr_bed_type", "Cool Plate"}};
  StagedChange filament = change(StagedChange::Kind::preset);
  filament.scope = "filament";
  filament.name = "Generic PETG";
  // Slots count from zero, so this is the second filament. The one-value list below goes into that
  // slot only, and "PLA" in slot 0 stays.
  filament.filament_index = 1;
  filament.values = {{"filament_type", nlohmann::ordered_json::array({"PETG-HF"})},
                     {"filament_settings_id", "Generic PETG"},
                     {"not_in_project", "1"}};
  StagedChange extruder = change(StagedChange::Kind::extruder);
  extruder.objectid = "2";
  extruder.new_value = "1";
  StagedChange wall = change(StagedChange::Kind::object_setting);
  wall.objectid = "2";
  wall.key = "wall_loops";
  // An empty value removes an override: the saved wall_loops of 4 disappears from the effective
  // overrides instead of turning into an empty text.
  wall.new_value = "";
  StagedChange top = change(StagedChange::Kind::object_setting);
  top.objectid = "2";
  top.key = "top_shell_layers";
  top.new_value = "5";
  StagedChange bed = change(StagedChange::Kind::setting);
  bed.key = "curr_bed_type";
  bed.new_value = "Engineering Plate";
  // The order matters: bed follows printer and touches the same key, so "Engineering Plate" wins
  // over the preset's "Cool Plate". Swapped, the first expectation below would fail.
  session.replace_pending({printer, filament, extruder, wall, top, bed});

  EXPECT_EQ(session.effective_setting("curr_bed_type"), "Engineering Plate");
  EXPECT_EQ(session.effective_setting("filament_type"), nlohmann::ordered_json::array({"PLA", "PETG-HF"}));
  // A preset key that the project doesn't have is not added, so the effective value is JSON null.
  EXPECT_EQ(session.effective_setting("not_in_project"), nullptr);
  EXPECT_EQ(session.filament_names(), (std::vector<std::string>{"Bambu PLA Basic @BBL X1C", "Generic PETG"}));
  EXPECT_EQ(session.effective_extruder("2", "2"), "1");
  EXPECT_EQ(session.effective_objects()[0].extruder, "1");
  // Saved overrides keep their place and new ones follow at the end, which the comparison of the
  // dumped text also checks.
  EXPECT_EQ(session.effective_object_overrides("2").dump(), R"({"sparse_infill_density":"20%","top_shell_layers":"5"})");
  EXPECT_EQ(session.staged_preset("machine"), "Bambu Lab P1S 0.4 nozzle");
  EXPECT_EQ(session.staged_preset("filament", 1), "Generic PETG");
  // Staging a preset for slot 1 leaves slot 0 without one, and that is reported as an empty name.
  EXPECT_EQ(session.staged_preset("filament", 0), "");
  EXPECT_EQ(session.summary()[1], "Printer: Bambu Lab P1S 0.4 nozzle (staged, not saved)");
  // The saved facts are untouched.
  EXPECT_EQ(session.objects()[0].extruder, "2");
  EXPECT_EQ(session.loaded()->settings["curr_bed_type"], "Textured PEI Plate");
}

TEST(ProjectSession, ShapesAreReadOnceAndUnreadableOnesAreEmpty) {
  ProjectSession session(project_fixture("session_two_plates.3mf"));
  std::shared_ptr<const geometry::Mesh> shape = session.object_shape("2");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->vertices.size(), 4u);
  EXPECT_EQ(shape->triangles.size(), 4u);
  // Compares the pointers, not the meshes: a second read would give an equal mesh at another
  // address.
  EXPECT_EQ(session.object_shape("2"), shape);  // the cached one
  EXPECT_EQ(session.object_shape("77"), nullptr);
  // A reload reads the shapes afresh.
  session.reload();
  // The test still holds the old mesh, so its address can't be reused, and a different pointer
  // proves that a new one was read.
  EXPECT_NE(session.object_shape("2"), shape);
}

// The session opens a copy, so that the file can be replaced under it by a project whose settings
// can't be used.
TEST(ProjectSession, AFailedReloadKeepsThePreviousLoad) {
  testing::TempFolder folder;
  std::filesystem::path path = folder.path() / "project.3mf";
  std::filesystem::copy_file(project_fixture("session_two_plates.3mf"), path);
  ProjectSession session(path);
  std::optional<FileStamp> first = session.loaded()->stamp;
  ASSERT_TRUE(first);
  std::filesystem::copy_file(project_fixture("settings_list.3mf"), path, std::filesystem::copy_options::overwrite_existing);
  EXPECT_THROW(session.reload(), ProjectError);
  EXPECT_EQ(ids_of(session.objects()), (std::vector<std::string>{"2", "4"}));
  // The stamp must stay the one from the first load too. Taking over the new file's stamp would
  // pair the old contents with a file they didn't come from.
  EXPECT_EQ(session.loaded()->stamp, first);
}

// Every read of an open or a reload failing in turn: the user hears why in plain words, the file
// is untouched, and a reload that fails keeps what was loaded and staged before.
TEST(ProjectSession, EveryFailingReadOfALoadIsToldAndChangesNothing) {
  testing::TempFolder folder;
  const std::filesystem::path path = folder.path() / "project.3mf";
  std::filesystem::copy_file(project_fixture("session_two_plates.3mf"), path);
  const std::string original = testing::read_file(path);
  // The accepted messages: the file is reported as not found, or as unreadable with the system's
  // text for one of the two injected errors at the end. Any other wording fails the test.
  const auto is_a_load_error = [&](const std::string& message) {
    return message == "File not found: " + path.string() ||
           (message.starts_with("Could not read the file as a 3MF archive: the file cannot be ") &&
            (message.ends_with("(" + std::generic_category().message(EIO) + ")") ||
             message.ends_with("(" + std::generic_category().message(ENOSPC) + ")")));
  };

  // A first open without a fault counts the file system calls, which tells the loop below how many
  // places there are to fail.
  testing::FaultyFileSystem counting;
  ProjectSession clean(path, {.files = &counting});
  const int calls_of_an_open = counting.calls;
  // Guards the loop below: with hardly any calls counted, it would pass without having tested
  // much.
  ASSERT_GT(calls_of_an_open, 3) << counting.trace;
  int told = 0;
  for (int call = 1; call <= calls_of_an_open; ++call) {
    testing::FaultyFileSystem files;
    files.fault = testing::FaultyFileSystem::Fault::fail;
    files.at = call;
    // Calls are numbered from 1, so odd ones fail with EIO and even ones with ENOSPC. Both error
    // texts are exercised without running the loop twice.
    files.error = call % 2 ? EIO : ENOSPC;
    SCOPED_TRACE("open, call " + std::to_string(call));
    try {
      ProjectSession session(path, {.files = &files});
      // A failure the load can shrug off (closing a file it only read) leaves a whole load.
      EXPECT_EQ(ids_of(session.objects()), (std::vector<std::string>{"2", "4"})) << files.trace;
    } catch (const ProjectError& error) {
      EXPECT_TRUE(is_a_load_error(error.what())) << error.what() << "\n" << files.trace;
      ++told;
    }
    EXPECT_EQ(testing::read_file(path), original);
  }
  // Without this the test would also pass if no injected fault ever reached the user as an error.
  EXPECT_GT(told, 0);

  ProjectSession session(path);
  session.stage_setting("curr_bed_type", "Cool Plate");
  // The counter still holds the calls of the first open, so it is cleared before the reload is
  // measured. The session itself was opened on the ordinary file system, which keeps that open out
  // of the count.
  counting.calls = 0;
  session.use_file_system(counting);
  session.reload();
  const int calls_of_a_reload = counting.calls;
  for (int call = 1; call <= calls_of_a_reload; ++call) {
    SCOPED_TRACE("reload, call " + std::to_string(call));
    // A fresh session for each call, so that one failed reload can't influence the next round. The
    // faulty file system is put in only after the open and the staging have succeeded, so the
    // fault falls in the reload.
    ProjectSession reloaded(path);
    reloaded.stage_setting("curr_bed_type", "Cool Plate");
    const std::shared_ptr<const LoadedProject> loaded = reloaded.loaded();
    testing::FaultyFileSystem files;
    files.fault = testing::FaultyFileSystem::Fault::fail;
    files.at = call;
    reloaded.use_file_system(files);
    try {
      reloaded.reload();
    } catch (const ProjectError& error) {
      EXPECT_TRUE(is_a_load_error(error.what())) << error.what() << "\n" << files.trace;
      // The pointers are compared, so even an equal load that had been read again would fail: the
      // previous one must still be in place.
      EXPECT_EQ(reloaded.loaded(), loaded);
      // The staged bed type must survive as well, or a passing disk error would cost the user
      // unsaved changes.
      EXPECT_EQ(reloaded.pending()->size(), 1u);
    }
    EXPECT_EQ(testing::read_file(path), original);
  }
}

// Readers on other threads see one whole load or the next, never a mix, while the file is
// reloaded and the staged list replaced under them. Run under ThreadSanitizer it also proves that
// nothing is read while it is written.
TEST(ProjectSession, ReadersOnOtherThreadsSeeWholeLoadsDuringReloads) {
  struct Staging : ProjectSession {
    using ProjectSession::ProjectSession;
    using ProjectSession::replace_pending;
  };
  testing::TempFolder folder;
  std::filesystem::path path = folder.path() / "project.3mf";
  std::filesystem::copy_file(project_fixture("session_two_plates.3mf"), path);
  Staging session(path);
  std::atomic<bool> stop = false;
  std::atomic<int> mixed = 0;
  std::atomic<int> reads = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        // One shared pointer is taken and both counts are read from it. Asking the session twice
        // could fall on either side of a reload and report a mix that no load ever had.
        std::shared_ptr<const LoadedProject> project = session.loaded();
        std::size_t objects = project->objects.size();
        std::size_t plates = project->plates.size();
        // Two plates with two objects, or four with four: never two of one and four of the other.
        if (objects != plates || (objects != 2 && objects != 4)) ++mixed;
        // Both fixtures name a bed type and each staged list sets one, so null could only come
        // from a half-replaced state.
        if (session.effective_setting("curr_bed_type").is_null()) ++mixed;
        // The results of these three calls are not used: they run so that the summary, the names
        // and the shape cache are read while the main thread replaces what they rest on.
        session.summary();
        session.filament_names();
        session.object_shape("2");
        ++reads;
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    // The session starts with two plates and round 0 loads four, so each reload changes the
    // project. Reloading the same contents could hide a mix.
    const char* next = round % 2 == 0 ? "session_four_in_row.3mf" : "session_two_plates.3mf";
    std::filesystem::copy_file(project_fixture(next), path, std::filesystem::copy_options::overwrite_existing);
    session.reload();
    StagedChange bed;
    bed.key = "curr_bed_type";
    bed.new_value = "Cool Plate " + std::to_string(round);
    session.replace_pending({bed});
  }
  while (reads < 50) std::this_thread::yield();
  // Set only after 50 reads, because the 40 rounds could be over before the readers had done any
  // real work.
  stop = true;
  // Joining comes first: the threads use session and the counters by reference, and destroying a
  // std::thread that is still joinable ends the program.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tolvane::project
