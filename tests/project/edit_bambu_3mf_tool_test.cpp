// The archive tool on small projects zipped by Python's zipfile from the templates in
// tests/fixtures/projects, and its writes read back by Python's zipfile and Info-ZIP's unzip.
#include "project/edit_bambu_3mf_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/program_location.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/project_session.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::project {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;

// Standard output is split into lines so that a test can match whole lines and their order. The
// error text stays in one piece, which lets a test compare it exactly, final line break included.
struct ToolRun {
  int status;
  std::vector<std::string> out;
  std::string err;
};

// The line break that ends the text adds no empty last element, and an empty text gives an empty
// list. Blank lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


// The archives are built once for the whole suite and then only read. Each test edits copies in
// its own folder_, so no test sees another's changes and the originals can serve as the untouched
// side of a comparison.
class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created before the script runs, so the script has a folder to fill and TearDownTestSuite has
    // an object to delete even when the assertion below ends the setup early.
    fixtures_ = new testing::TempFolder();
    auto made = testing::run_program({"python3", testing::fixture_path("projects/make_projects.py").string(),
                             fixtures_->path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }
  static void TearDownTestSuite() { delete fixtures_; }

  // A fresh copy of a fixture in this test's own folder.
  std::filesystem::path copy_of(const std::string& name) {
    std::filesystem::path copy = folder_.path() / name;
    // Overwriting lets one test ask for the same fixture again and get it back in its original
    // state. The verify test does so twice within one expression, and the failed-write test on
    // each pass of its loop; without the option the second copy would throw.
    std::filesystem::copy_file(fixtures_->path() / name, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

  // Calls the tool's main function inside the test process with string streams for its output. The
  // arguments begin with the subcommand, not with a program name.
  ToolRun tool(std::vector<std::string> arguments) {
    std::ostringstream out, err;
    int status = edit_bambu_3mf_main(arguments, out, err);
    return {status, lines_of(out.str()), err.str()};
  }

  // Static because SetUpTestSuite runs before there is a test object to hold it.
  static testing::TempFolder* fixtures_;
  testing::TempFolder folder_;
};

testing::TempFolder* ToolTest::fixtures_ = nullptr;

// Entry names, compression methods and CRC verdict as Python's zipfile reads the file.
std::string python_view(const std::filesystem::path& path) {
  // The first line is testzip's verdict, which is None when every entry's CRC matches and
  // otherwise the name of the first bad entry. Each further line is a name with its compression
  // type, where 8 means deflate. The path goes in as an argument, so it needs no quoting inside
  // the script.
  auto result = testing::run_program({"python3", "-c",
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "print(z.testzip())\n"
                             "for i in z.infolist(): print(i.filename, i.compress_type)\n",
                             path.string()});
  return result.output;
}

TEST_F(ToolTest, InfoSummarisesPlacementFilamentsAndSettings) {
  auto run = tool({"info", copy_of("two_objects.3mf").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Positions and matrices are shown with at most six decimals: the 90.123456789 stored for object
  // 4 appears as 90.123457. Its matrix is a turn of 45 degrees about z, as 0.707107 is the cosine
  // of 45 degrees, while an object that is not turned gets the word none.
  EXPECT_THAT(run.out, ElementsAre("file: two_objects.3mf", "object 2: Cube & Co", "  centre position: x 128  y 128  z 10 mm",
                                   "  rotation: none", "object 4: Ball", "  centre position: x 90.123457  y 60  z 5 mm",
                                   "  rotation matrix: 0.707107 -0.707107 0 0.707107 0.707107 0 0 0 1",
                                   "object 2: uses project filament 1", "object 4: uses project filament 2",
                                   "filament map: not present (single-nozzle project, or plate metadata missing - save "
                                   "from Bambu Studio once to create it)",
                                   "setting printer_settings_id: Bambu Lab H2D 0.4 nozzle",
                                   "setting print_settings_id: 0.20mm Standard @BBL H2D", "setting layer_height: 0.2",
                                   "setting sparse_infill_density: 15%", "setting wall_loops: 2",
                                   "setting enable_support: 0"));
  auto mapped = tool({"info", copy_of("mapped.3mf").string()});
  EXPECT_THAT(mapped.out, ::testing::IsSupersetOf({"filament map mode: Auto For Flush",
                                                   "  project filament 1 -> extruder 1 (left nozzle)",
                                                   "  project filament 3 -> extruder 2 (right nozzle)"}));
  auto no_settings = tool({"info", copy_of("no_settings.3mf").string()});
  // Missing project settings are only a remark at the end of the listing here, whereas get-setting
  // in a later test must refuse the same fixture.
  EXPECT_EQ(no_settings.out.back(), "project settings: not present (Studio will use its current presets)");
  // Items the pattern does not recognise are not listed; an item with eleven numbers is, plainly.
  auto quirks = tool({"info", copy_of("quirks.3mf").string()});
  EXPECT_THAT(quirks.out, ::testing::Not(::testing::Contains(HasSubstr("object 6"))));
  EXPECT_THAT(quirks.out, ::testing::Contains("  transform: not readable (11 numbers instead of 12)"));
  // A placement of "nan" is said to be one and the listing goes on, rather than stopping mid-line.
  auto nan = tool({"info", copy_of("transform_nan.3mf").string()});
  EXPECT_EQ(nan.status, 0) << nan.err;
  EXPECT_THAT(nan.out, ::testing::IsSupersetOf({"  transform: not readable ('nan' is not a finite number)",
                                                "setting layer_height: 0.2"}));
  // An override between the name and the extruder hides neither.
  auto overridden = tool({"info", copy_of("overrides_first.3mf").string()});
  EXPECT_THAT(overridden.out, ::testing::IsSupersetOf({"object 2: uses project filament 1", "object 4: uses project filament 2"}));
}

TEST_F(ToolTest, MoveRewritesOnlyTheWantedTransformAndKeepsEverythingElse) {
  auto path = copy_of("two_objects.3mf");
  // Loaded before the tool runs, because the file at this path is replaced by the edit and this is
  // the only unpacked copy of the old entries.
  zip::ZipEntries before = load_entries(path);
  // An absolute position is taken first and the offset added to it: --x 10 with --dx 5 ends at 15.
  // An axis that is not named, here z, keeps its value. The --y=-2.5 form covers options joined to
  // their value by an equals sign.
  auto run = tool({"move", path.string(), "--objectid", "4", "--x", "10", "--dx", "5", "--y=-2.5"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ElementsAre("object 4 centre: x 90.123457 -> 15  y 60 -> -2.5  z 5 -> 5",
                                   "backup written: two_objects.pre-edit-backup.3mf",
                                   "saved and verified: two_objects.3mf"));
  // The backup is the old file, byte for byte.
  EXPECT_EQ(read_file(folder_.path() / "two_objects.pre-edit-backup.3mf"), read_file(fixtures_->path() / "two_objects.3mf"));

  zip::ZipEntries after = load_entries(path);
  // Stops here on a mismatch, so the loop below looks up only names that the new archive is known
  // to have.
  ASSERT_EQ(after.names(), before.names());
  for (const auto& entry : before) {
    if (entry.name != MODEL_ENTRY) {
      EXPECT_EQ(after.at(entry.name), entry.bytes) << entry.name;
    }
  }
  // The expected model is the old text with one transform swapped, so a changed byte anywhere else
  // fails the comparison. The rotation part is written anew too: 0.707106781 becomes 0.707107. If
  // the old transform were not found, replace would throw instead of passing quietly.
  std::string expected_model = before.at(MODEL_ENTRY);
  std::string old_transform = "0.707106781 -0.707106781 0 0.707106781 0.707106781 0 0 0 1 90.123456789 60 5";
  expected_model.replace(expected_model.find(old_transform), old_transform.size(),
                         "0.707107 -0.707107 0 0.707107 0.707107 0 0 0 1 15 -2.5 5");
  EXPECT_EQ(after.at(MODEL_ENTRY), expected_model);

  // Other readers agree: every entry deflated, checksums sound, names with forward slashes.
  EXPECT_EQ(python_view(path),
            "None\n[Content_Types].xml 8\n_rels/.rels 8\n3D/3dmodel.model 8\n3D/Objects/object_1.model 8\n"
            "Metadata/plate_1.png 8\nMetadata/model_settings.config 8\nMetadata/project_settings.config 8\n");
  // A second reader with its own code for the archive format. Its exit code is 0 only when it
  // finds neither errors nor warnings.
  auto unzip = testing::run_program({"unzip", "-t", path.string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
}

TEST_F(ToolTest, MoveRefusalsLeaveTheFileAlone) {
  struct Case {
    const char* fixture;
    std::vector<std::string> options;
    int status;
    const char* said;
  };
  // Status 2 stands for a command line that cannot be parsed and 1 for a request that was
  // understood and refused. That is why "ten" gives 2, while nan and inf, which do parse as
  // floating-point numbers, get as far as the check for finite values and give 1.
  const Case cases[] = {
      {"two_objects.3mf", {}, 1, "error: several objects present (2, 4) - pick one with --objectid\n"},
      {"two_objects.3mf", {"--objectid", "9", "--x", "1"}, 1, "error: no build item with objectid 9\n"},
      {"one_object.3mf", {"--x", "nan"}, 1, "error: --x must be a finite number, not nan\n"},
      {"one_object.3mf", {"--dy", "inf"}, 1, "error: --dy must be a finite number, not inf\n"},
      {"one_object.3mf", {"--x", "ten"}, 2, "edit_bambu_3mf move: error: argument --x: invalid float value: 'ten'\n"},
      {"bare.3mf", {"--x", "1"}, 1, ""},
  };
  for (const Case& c : cases) {
    auto path = copy_of(c.fixture);
    std::vector<std::string> arguments = {"move", path.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    auto run = tool(arguments);
    EXPECT_EQ(run.status, c.status) << c.fixture;
    EXPECT_THAT(run.err, HasSubstr(c.said)) << c.fixture;
    // Compared with the suite's original and not with an earlier reading of the copy, so even a
    // rewrite with equal content but different bytes would show.
    EXPECT_EQ(read_file(path), read_file(fixtures_->path() / c.fixture)) << c.fixture;
  }
  auto path = copy_of("one_object.3mf");
  // Both options are given, yet they lead to where the object already is. That counts as success
  // with nothing to do: no write, and therefore no backup file either.
  auto unchanged = tool({"move", path.string(), "--x", "128", "--dx", "0"});
  EXPECT_EQ(unchanged.status, 0);
  EXPECT_THAT(unchanged.out, ElementsAre("nothing to change - give --x/--y/--z or --dx/--dy"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "one_object.pre-edit-backup.3mf"));
}

TEST_F(ToolTest, FilamentMapIsInsertedAfterThePlateOrUpdatedEverywhere) {
  auto path = copy_of("two_objects.3mf");
  // Commas and runs of spaces both separate values, and spaces at the ends are dropped, so " 1,2
  // 1 " is read as 1 2 1. Without --mode the mode written is Manual.
  auto inserted = tool({"set-filament-map", path.string(), "--map", " 1,2  1 ", "--no-backup"});
  EXPECT_EQ(inserted.status, 0) << inserted.err;
  EXPECT_THAT(inserted.out, ElementsAre("filament_map_mode inserted: Manual", "filament_maps inserted: 1 2 1",
                                        "  project filament 1 -> extruder 1 (left nozzle)",
                                        "  project filament 2 -> extruder 2 (right nozzle)",
                                        "  project filament 3 -> extruder 1 (left nozzle)", "saved and verified: two_objects.3mf"));
  // The two new lines go directly behind plater_id, mode before maps, with the same indentation as
  // their neighbours, and the lines that follow stay in place.
  EXPECT_THAT(load_entries(path).at(MODEL_SETTINGS_ENTRY),
              HasSubstr("<metadata key=\"plater_id\" value=\"1\"/>\n"
                        "    <metadata key=\"filament_map_mode\" value=\"Manual\"/>\n"
                        "    <metadata key=\"filament_maps\" value=\"1 2 1\"/>\n"
                        "    <metadata key=\"plater_name\" value=\"\"/>"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "two_objects.pre-edit-backup.3mf"));

  auto mapped = copy_of("mapped.3mf");
  auto updated = tool({"set-filament-map", mapped.string(), "--map", "2 2 1", "--mode", "Manual"});
  EXPECT_THAT(updated.out, ::testing::IsSupersetOf({"filament_map_mode updated: Manual", "filament_maps updated: 2 2 1"}));
  std::string text = load_entries(mapped).at(MODEL_SETTINGS_ENTRY);
  // This project holds the key twice, and both must carry the new map. The count is checked first
  // because the loop below would pass without a single match.
  EXPECT_EQ(find_metadata(text, "filament_maps").size(), 2u);
  for (const auto& map : find_metadata(text, "filament_maps")) EXPECT_EQ(map.value, "2 2 1");

  const std::pair<const char*, const char*> refusals[] = {
      {"1 3", "error: map values must be 1 (left nozzle) or 2 (right nozzle)\n"},
      {"", "error: map values must be 1 (left nozzle) or 2 (right nozzle)\n"},
  };
  // By now this file has a plate and a valid map, so the refusal can only come from the values
  // given. Comparing the whole error text also rules out further messages.
  for (const auto& [map, said] : refusals) EXPECT_EQ(tool({"set-filament-map", path.string(), "--map", map}).err, said);
  // The map itself is valid here; what is missing is a plate to attach it to, and the tool refuses
  // instead of making one up.
  EXPECT_EQ(tool({"set-filament-map", copy_of("no_plate.3mf").string(), "--map", "1"}).err,
            "error: no <plate> metadata found - save the project from Bambu Studio once so the plate structure exists\n");
}

TEST_F(ToolTest, ExtruderChangesOnlyTheObjectsOwnKey) {
  auto path = copy_of("two_objects.3mf");
  auto run = tool({"set-extruder", path.string(), "--objectid", "4", "--extruder", "3", "--no-backup"});
  EXPECT_THAT(run.out, ElementsAre("object 4: extruder (project filament) set to 3", "saved and verified: two_objects.3mf"));
  // Read back through info, which shows both sides of the edit: object 4 went from filament 2 to
  // 3, and object 2 still uses 1.
  EXPECT_THAT(tool({"info", path.string()}).out,
              ::testing::IsSupersetOf({"object 2: uses project filament 1", "object 4: uses project filament 3"}));
  EXPECT_EQ(tool({"set-extruder", path.string(), "--objectid", "9", "--extruder", "1"}).err,
            "error: object 9 with an extruder key not found\n");
  // The extruder must be a whole number, so 1.5 already fails while the arguments are parsed and
  // gives status 2, unlike the unknown object above.
  EXPECT_EQ(tool({"set-extruder", path.string(), "--objectid", "4", "--extruder", "1.5"}).status, 2);
}

TEST_F(ToolTest, SettingsAreReadAndWrittenAsText) {
  auto path = copy_of("two_objects.3mf");
  EXPECT_THAT(tool({"get-setting", path.string(), "layer_height"}).out, ElementsAre("layer_height: 0.2"));
  EXPECT_THAT(tool({"get-setting", path.string(), "filament_colour"}).out,
              ElementsAre("filament_colour: #FF0000, #00FF00, #0000FF  (list, one value per filament/extruder)"));
  // The key is misspelt on purpose. The hint repeats the file name and the key as a list-settings
  // call the user can adapt.
  EXPECT_EQ(tool({"get-setting", path.string(), "layer_hight"}).err,
            "error: no setting named layer_hight (try: list-settings two_objects.3mf layer_hight)\n");

  auto scalar = tool({"set-setting", path.string(), "layer_height", "0.28", "--no-backup"});
  EXPECT_THAT(scalar.out, ElementsAre("layer_height: 0.2 -> 0.28", "saved and verified: two_objects.3mf"));
  // The text is split at the commas to fit a setting that holds a list. A different number of
  // values, 2 in place of 3, earns a note but is still written.
  auto list = tool({"set-setting", path.string(), "filament_colour", "#111111, #222222", "--no-backup"});
  EXPECT_THAT(list.out, ElementsAre("note: filament_colour had 3 values, you gave 2",
                                    "filament_colour: #FF0000, #00FF00, #0000FF -> #111111, #222222",
                                    "saved and verified: two_objects.3mf"));
  // Holds the result of both edits above. The 7 slots are one for the process, five for filaments
  // and one for the machine, which stays empty. Going from 3 values to 2 does not tell which of 5
  // filaments changed, so filament_colour is listed for all of them, and layer_height from the
  // first edit must survive the second.
  std::string settings = load_entries(path).at(PROJECT_SETTINGS_ENTRY);
  // Keys keep their order and four-space indentation, and the number is stored as a quoted text
  // like the other values.
  EXPECT_THAT(settings, ::testing::StartsWith("{\n    \"layer_height\": \"0.28\",\n    \"printer_settings_id\""));
  EXPECT_THAT(settings, HasSubstr("    \"filament_colour\": [\n        \"#111111\",\n        \"#222222\"\n    ],"));
  // The slicer keeps a change only when its bookkeeping lists it: the process slot and every
  // filament whose values changed (5 filaments, so 7 slots).
  EXPECT_THAT(settings, ::testing::EndsWith("    \"name\": \"Grün für Oma\",\n    \"different_settings_to_system\": [\n"
                                            "        \"layer_height\",\n        \"filament_colour\",\n"
                                            "        \"filament_colour\",\n        \"filament_colour\",\n"
                                            "        \"filament_colour\",\n        \"filament_colour\",\n        \"\"\n    ]\n}\n"));
  EXPECT_EQ(tool({"set-setting", path.string(), "brand_new_key", "1"}).err,
            "error: no setting named brand_new_key - refusing to invent new keys (Bambu would ignore or reject them)\n");
}

TEST_F(ToolTest, AnEditThroughALinkReachesTheFileItLeadsTo) {
  auto path = copy_of("two_objects.3mf");
  auto link = folder_.path() / "link.3mf";
  std::filesystem::create_symlink(path, link);
  // Messages and the backup use the name the user typed, link.3mf, although the new content ends
  // up in two_objects.3mf.
  EXPECT_THAT(tool({"set-setting", link.string(), "layer_height", "0.28"}).out,
              ElementsAre("layer_height: 0.2 -> 0.28", "backup written: link.pre-edit-backup.3mf",
                          "saved and verified: link.3mf"));
  // Renaming a finished file onto the link's own path would turn the link into a regular file and
  // leave the real project unedited. This line and the next rule out both.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_THAT(load_entries(path).at(PROJECT_SETTINGS_ENTRY), HasSubstr("\"layer_height\": \"0.28\""));
}

TEST_F(ToolTest, ASettingsTextWrittenOnWindowsKeepsItsLineBreaks) {
  auto path = copy_of("crlf_settings.3mf");
  EXPECT_EQ(tool({"set-setting", path.string(), "wall_loops", "3", "--no-backup"}).status, 0);
  std::string settings = load_entries(path).at(PROJECT_SETTINGS_ENTRY);
  EXPECT_THAT(settings, ::testing::StartsWith("{\r\n    \"layer_height\": \"0.2\",\r\n"));
  EXPECT_THAT(settings, HasSubstr("\"wall_loops\": \"3\",\r\n"));
  EXPECT_THAT(settings, ::testing::EndsWith("\r\n    ]\r\n}\r\n"));
  // The first line feed must sit one place behind the start of the first CR LF pair, which means
  // the first line break in the text is a full pair.
  EXPECT_EQ(settings.find("\n", 0) - 1, settings.find("\r\n"));
  std::size_t bare = 0;
  // Counts line feeds without a carriage return in front, each true condition adding 1. The test
  // for i == 0 comes first so that settings[i - 1] is never read before the start of the text.
  for (std::size_t i = 0; i < settings.size(); ++i) bare += settings[i] == '\n' && (i == 0 || settings[i - 1] != '\r');
  EXPECT_EQ(bare, 0u);

  // The session's save keeps them the same way.
  ProjectSession session(path);
  session.stage_setting("layer_height", "0.12");
  session.save();
  std::string saved = load_entries(path).at(PROJECT_SETTINGS_ENTRY);
  EXPECT_THAT(saved, HasSubstr("\"layer_height\": \"0.12\",\r\n"));
  EXPECT_THAT(saved, ::testing::EndsWith("}\r\n"));
}

TEST_F(ToolTest, ListSettingsFiltersShortensAndCounts) {
  auto path = copy_of("two_objects.3mf");
  // The filter ignores case and matches anywhere in the name, which is how FIL also finds
  // sparse_infill_density. Results are sorted by name, and a long list shows its first four values
  // followed by dots.
  EXPECT_THAT(tool({"list-settings", path.string(), "FIL"}).out,
              ElementsAre("filament_colour: #FF0000, #00FF00, #0000FF", "filament_type: PLA, PETG, PLA, PLA ...",
                          "sparse_infill_density: 15%", "(3 settings)"));
  EXPECT_THAT(tool({"list-settings", path.string(), "zzz"}).out, ElementsAre("no matching settings"));
  auto all = tool({"list-settings", path.string()});
  // Long values are cut to 60 characters: the first 57 and three dots. This key comes first
  // because of the sorting, although layer_height is the first one in the file.
  EXPECT_EQ(all.out.front(),
            "compatible_printers_condition: printer_notes=~/.*PRINTER_VENDOR_BAMBULAB.*/ and nozzle_d...");
  EXPECT_EQ(all.out.back(), "(10 settings)");
}

TEST_F(ToolTest, MissingEntriesAndBrokenFilesAreNamed) {
  EXPECT_EQ(tool({"info", copy_of("bare.3mf").string()}).err,
            "error: archive has no Metadata/model_settings.config - is this a Bambu project 3MF? Open the model in "
            "Bambu Studio and save the project once first.\n");
  EXPECT_EQ(tool({"get-setting", copy_of("no_settings.3mf").string(), "x"}).err,
            "error: archive has no Metadata/project_settings.config - is this a Bambu project 3MF? Open the model in "
            "Bambu Studio and save the project once first.\n");
  // Settings nested 120,000 deep: refused in words, not a crash.
  auto deep = tool({"info", copy_of("settings_nested_deep.3mf").string()});
  // Reading with one nested call for each level could use up the stack at such a depth, so the
  // limit of 64 has to stop the reader long before that and end in an ordinary error.
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.err, "error: Metadata/project_settings.config cannot be read: arrays and objects are nested more "
                      "than 64 levels deep, deeper than any real file\n");
  // Tags never closed are read past in one pass.
  for (const char* fixture : {"unclosed_settings_tags.3mf", "unclosed_model_tags.3mf"}) {
    auto unclosed = tool({"info", copy_of(fixture).string()});
    EXPECT_EQ(unclosed.status, 0) << fixture;
    EXPECT_THAT(unclosed.out, ::testing::Contains("object 2: Cube & Co")) << fixture;
  }
  auto not_zip = tool({"info", copy_of("not_a_zip.3mf").string()});
  EXPECT_EQ(not_zip.status, 1);
  EXPECT_THAT(not_zip.err, ::testing::StartsWith("error: cannot read "));
  // With no subcommand or an unknown one the answer is a usage error. Status 2 for x.3mf, a file
  // this test never creates, shows that the command is judged first.
  EXPECT_EQ(tool({}).status, 2);
  EXPECT_EQ(tool({"explode", "x.3mf"}).status, 2);
}

TEST_F(ToolTest, AWriteThatFailsVerificationSaysSoAndPutsTheOriginalBack) {
  // Backslash names are written with forward slashes, so the entry list no longer matches.
  for (bool backup : {false, true}) {
    // Each pass starts from a fresh copy. The pass without a backup has to run first: a backup
    // left by the other pass would still be in the folder and spoil the count of files at the end.
    const std::filesystem::path path = copy_of("backslash.3mf");
    const std::string before = testing::read_file(path);
    std::vector<std::string> arguments = {"set-setting", path.string(), "wall_loops", "3"};
    if (!backup) arguments.push_back("--no-backup");
    auto run = tool(arguments);
    // The user's file is whole again at this point, but the setting was not changed, so the run
    // must still report failure.
    EXPECT_EQ(run.status, 1) << backup;
    EXPECT_THAT(run.out, ::testing::Contains("VERIFY FAILED: entry list changed unexpectedly")) << backup;
    EXPECT_THAT(run.out, ::testing::Contains("the original was put back: backslash.3mf")) << backup;
    EXPECT_EQ(testing::read_file(path), before) << backup;
    // Without a backup asked for, the copy kept for this is gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), backup ? 2 : 1) << backup;
  }
}

TEST_F(ToolTest, VerifyReportsBrokenTextsWithTheReadersReasons) {
  // The expected names are taken from the same archive, so the comparison of entry lists passes
  // and the single problem returned can only be about the text inside an entry.
  auto unbound = verify(copy_of("unbound_prefix.3mf"), load_entries(copy_of("unbound_prefix.3mf")).names());
  ASSERT_EQ(unbound.size(), 1u);
  EXPECT_THAT(unbound[0], ::testing::StartsWith("3D/3dmodel.model is not well-formed XML: unbound prefix: line "));
  auto not_json = verify(copy_of("settings_not_json.3mf"), load_entries(copy_of("settings_not_json.3mf")).names());
  ASSERT_EQ(not_json.size(), 1u);
  EXPECT_THAT(not_json[0], ::testing::StartsWith("Metadata/project_settings.config is not valid JSON: "));
  // Well-formed XML can still be refused: the reader allows 256 levels of elements, and going
  // deeper is reported in the same form as a syntax error, with the line where it happened.
  auto deep = verify(copy_of("model_nested_deep.3mf"), load_entries(copy_of("model_nested_deep.3mf")).names());
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0], "3D/3dmodel.model is not well-formed XML: elements are nested more than 256 levels deep, deeper "
                     "than any real file: line 17");
  // Only one of the entry names is given as expected, so this sound archive must be reported for
  // its list alone.
  auto renamed = verify(copy_of("two_objects.3mf"), {"3D/3dmodel.model"});
  EXPECT_THAT(renamed, ElementsAre("entry list changed unexpectedly"));
  // A file that cannot be opened as an archive is thrown as an error and not returned as a
  // problem, so callers of verify have to handle both.
  EXPECT_THROW(verify(copy_of("not_a_zip.3mf"), {}), zip::ZipError);
}

TEST_F(ToolTest, AKillDuringAWriteLeavesTheOldFileOrTheNewOne) {
  // Built in this test's own folder and not in the shared one, because the file is edited in place
  // and other tests must not see it.
  auto made = testing::run_program({"python3", testing::fixture_path("projects/make_projects.py").string(),
                           folder_.path().string(), "--big", "50"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto path = folder_.path() / "big.3mf";
  // Starts the real program, since a call inside the test process could not be killed. Every
  // attempt writes a value of its own, attempt 1 writing 4 and attempt 2 writing 5, so a finished
  // write always changes the file and equal bytes mean that it was not replaced.
  auto writer_run = [&](int attempt) {
    platform::ProcessOptions options;
    options.arguments = {(platform::program_folder() / "edit_bambu_3mf").string(), "set-setting", path.string(),
                         "wall_loops", std::to_string(attempt + 3), "--no-backup"};
    return platform::ChildProcess::start(options);
  };
  // How long a whole write takes here, so the kills fall before, during and after it.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(writer_run(0)->wait().exit_code, 0);
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The fixed seed repeats the same random numbers on each run, though the moments of the kills
  // still depend on how long the measured write took.
  std::mt19937 random(2026);
  // Only recorded as properties and never asserted, since how the attempts divide depends on the
  // speed of the machine.
  int unchanged = 0, replaced = 0;
  for (int attempt = 1; attempt <= 20; ++attempt) {
    // Read anew for every attempt, because an earlier one may have finished and replaced the file.
    const std::string before = read_file(path);
    auto writer = writer_run(attempt);
    // Waits from 0 up to about 1.2 times a whole write: if that took 100 ms, the remainder by 121
    // gives 0 to 120 ms. Multiplying by 6 before dividing by 5 matters, as 6 / 5 alone is 1 in
    // whole numbers, and the added 1 prevents a remainder by zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (whole.count() * 6 / 5 + 1)));
    writer->kill();
    // The process must be gone before the file is read, or it could still replace the file between
    // the comparison and the checks below.
    writer->wait();
    if (read_file(path) == before) {
      ++unchanged;
      continue;
    }
    // Not the old file: then it must be the whole new one, every entry sound, the setting changed.
    ++replaced;
    zip::ZipEntries entries = load_entries(path);
    EXPECT_EQ(entries.size(), 8u) << "attempt " << attempt;
    EXPECT_THAT(entries.at(PROJECT_SETTINGS_ENTRY), HasSubstr("\"wall_loops\": \"" + std::to_string(attempt + 3) + "\""))
        << "attempt " << attempt;
    EXPECT_TRUE(verify(path, entries.names()).empty()) << "attempt " << attempt;
  }
  RecordProperty("killed_before_the_rename", unchanged);
  RecordProperty("finished_before_the_kill", replaced);
  // A kill before the rename leaves its temporary file; the next write clears it.
  ASSERT_EQ(writer_run(99)->wait().exit_code, 0);
  // Goes through the whole folder for names containing .tmp, so leftovers of any of the killed
  // attempts would be found, not just that of the last one.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp")));
}

}  // namespace
}  // namespace tolvane::project
