/*
 * Checks how presets are listed, resolved through their parents and mapped to a scope from INI
 * bundles on disk. The library asks a callback for the user root, so a test can redirect it
 * between two calls on one object, while the program path goes in with each call and may be empty.
 * The fixture tests read checked-in files; the cache, chain and thread tests write a bundle to
 * vendor/PrusaResearch.ini in a temporary folder and pass an empty program path, so that copy
 * alone can answer. The last test runs against an installed slicer and is skipped without one.
 * Failures arrive as ProfileError, and their text is compared word for word.
 */
#include "prusa/prusa_presets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/faulty_file_system.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::prusa {
namespace {

namespace fs = std::filesystem;
using project::ProfileError;
using project::ResolvedPreset;
using ::testing::ElementsAre;
using testing::fixture_path;

// Below it, program holds the shipped bundle under resources/profiles, and user_root holds the
// settings file and the user's own presets. The program folder also serves some tests as a user
// root that has no settings file.
const fs::path FIXTURE = fixture_path("prusa/presets");

// The message of the ProfileError `call` throws, or a note that it threw none.
template <class Call>
std::string error_of(Call call) {
  // Only ProfileError is caught, so any other exception still fails the test. The fallback text
  // matches none of the expected messages, which turns a missing throw into a readable mismatch.
  try {
    call();
  } catch (const ProfileError& failure) {
    return failure.what();
  }
  return "(no error)";
}

// The hand-written bundle shipped beside a program in the fixture, and the fixture's user root,
// which the test may point elsewhere.
class PrusaPresetLibraryTest : public ::testing::Test {
 protected:
  // An empty optional stands for a machine without a user root, which differs from a root that
  // exists but holds no settings.
  std::optional<fs::path> user_root_ = FIXTURE / "user_root";
  std::string exe_ = (FIXTURE / "program" / "prusa-slicer").string();
  // The lambda reads the member through `this` on each call, so assigning user_root_ takes effect
  // at the library's next question without building a new library.
  PrusaPresetLibrary library_{[this] { return user_root_; }};
};

// Names in asterisks, such as *common*, are abstract and stay out of the list. Loop A, Loop B and
// Missing parent do appear although resolving Loop A or Missing parent throws: print presets are
// listed without following their parents, unlike printers. A scope the library does not list, such
// as printer_model, gives an empty list and no error.
TEST_F(PrusaPresetLibraryTest, ListsTheConcretePresetsInBundleOrder) {
  EXPECT_THAT(library_.list_presets(exe_, "process"),
              ElementsAre("0.20mm SPEED @COREONE", "0.15mm QUALITY @COREONE", "Loop A", "Loop B", "Missing parent",
                          "Own values only"));
  EXPECT_THAT(library_.list_presets(exe_, "filament"), ElementsAre("Prusament PLA", "Prusament PETG"));
  EXPECT_THAT(library_.list_presets(exe_, "printer_model"), ElementsAre());
  EXPECT_THAT(library_.list_presets("", "process"), ElementsAre()) << "no bundle, no list";
}

// The resin printer Original Prusa SL1 is in the bundle but in none of these lists. The last check
// hands over the installed models itself instead of leaving them to the settings file: MK4 is
// asked for with 0.6 only, the fixture has it with 0.4, so just the two CORE One printers remain.
TEST_F(PrusaPresetLibraryTest, PrintersAreFffOnesNarrowedToTheInstalledModelsAndVariants) {
  struct Case {
    const char* what;
    std::optional<fs::path> user_root;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"the settings file installs COREONE with HF0.4 only", FIXTURE / "user_root", {"Prusa CORE One HF0.4 nozzle"}},
      {"no settings file: every concrete FFF printer",
       FIXTURE / "program",
       {"Prusa CORE One HF0.4 nozzle", "Prusa CORE One 0.4 nozzle", "Original Prusa MK4 0.4 nozzle"}},
      {"no user root at all",
       std::nullopt,
       {"Prusa CORE One HF0.4 nozzle", "Prusa CORE One 0.4 nozzle", "Original Prusa MK4 0.4 nozzle"}},
  };
  for (const Case& c : cases) {
    user_root_ = c.user_root;
    EXPECT_EQ(library_.list_presets(exe_, "machine"), c.listed) << c.what;
  }
  // A model listed without variants takes every variant of it.
  EXPECT_THAT(library_.list_presets(exe_, "machine", {{"COREONE", {}}, {"MK4", {"0.6"}}}),
              ElementsAre("Prusa CORE One HF0.4 nozzle", "Prusa CORE One 0.4 nozzle"));
}

// Whole objects are compared, so a leftover `inherits` key would fail the test as surely as a
// wrong value. Parents are applied from left to right, each overwriting what came before, and the
// preset's own keys go on last.
TEST_F(PrusaPresetLibraryTest, ResolvingMergesParentsInOrderOwnValuesLastWithoutDroppedKeys) {
  // *common* then *0.4nozzle*: the second parent's perimeters, the preset's own support_material.
  EXPECT_EQ(library_.resolve_preset(exe_, "process", "0.20mm SPEED @COREONE"),
            ResolvedPreset::parse(R"({"layer_height": "0.2", "perimeters": "3", "fill_density": "15%",
                                      "wipe_tower": "1", "extrusion_width": "0.45", "support_material": "1"})"));
  EXPECT_EQ(library_.resolve_preset(exe_, "process", "Own values only"),
            ResolvedPreset::parse(R"({"infill_speed": "200"})"));
  // Values stay as the bundle spells them, quotes and all; abstract presets resolve by name.
  EXPECT_EQ(library_.resolve_preset(exe_, "machine", "*COREONE*")["default_filament_profile"],
            R"("Prusament PLA";"Prusament PETG")");
  // The lines under [obsolete_presets] do not join the section before it.
  EXPECT_FALSE(library_.resolve_preset(exe_, "machine", "Original Prusa SL1").contains("print"));
}

// My fine changes two values of 0.20mm SPEED @COREONE, layer_height from 0.2 to 0.25 and
// perimeters from 3 to 5; the other four keys come through unchanged from the bundle. Detached has
// no parent and yields just its own key.
TEST_F(PrusaPresetLibraryTest, TheUsersOwnPresetLiesOverItsBundleParent) {
  EXPECT_EQ(library_.resolve_preset(exe_, "process", "My fine"),
            ResolvedPreset::parse(R"({"layer_height": "0.25", "perimeters": "5", "fill_density": "15%",
                                      "wipe_tower": "1", "extrusion_width": "0.45", "support_material": "1"})"));
  EXPECT_EQ(library_.resolve_preset(exe_, "filament", "My PLA"),
            ResolvedPreset::parse(R"({"filament_type": "PLA", "temperature": "225",
                                      "first_layer_temperature": "215", "filament_vendor": "Prusament"})"));
  EXPECT_EQ(library_.resolve_preset(exe_, "process", "Detached"), ResolvedPreset::parse(R"({"perimeters": "4"})"));
  // A bundle preset wins over a user file of the same name.
  EXPECT_EQ(library_.resolve_preset(exe_, "process", "0.15mm QUALITY @COREONE")["layer_height"], "0.15");
  // The listing goes by the user's files alone, so it still names the 0.15mm preset that the
  // bundle overrides when resolving. Names come out sorted. Without a user root the list is empty,
  // and nothing is thrown.
  EXPECT_THAT(library_.list_user_presets("process"), ElementsAre("0.15mm QUALITY @COREONE", "Detached", "My fine"));
  EXPECT_THAT(library_.list_user_presets("filament"), ElementsAre("My PLA"));
  EXPECT_THAT(library_.list_user_presets("machine"), ElementsAre()) << "no printer folder";
  EXPECT_THAT(library_.list_user_presets("process", std::nullopt), ElementsAre());
}

// The messages use the slicer's words for a scope, "print" for process and "printer" for machine,
// while an unknown scope such as "support" is repeated as given. A parent that does not exist gets
// a different sentence from a requested preset that does not exist, so the user can tell which of
// the two is missing.
TEST_F(PrusaPresetLibraryTest, FailuresSayWhatIsWrongInPlainWords) {
  const std::string no_bundle =
      "PrusaSlicer's preset library (the PrusaResearch vendor bundle) was not found - run PrusaSlicer's "
      "configuration wizard once, or check the slicer path in Settings.";
  struct Case {
    std::string exe, scope, name, said;
  };
  // My PLA exists in the user's filament folder, yet "../filament/My PLA" must not reach it from
  // the process scope: a name may not act as a path. With an empty program path My fine fails as
  // well, because its parent lives in the bundle.
  const Case cases[] = {
      {exe_, "process", "Loop A", "The preset Loop A inherits in a loop or too deeply."},
      {exe_, "process", "Missing parent", "No print preset named *nowhere* exists in PrusaSlicer's library."},
      {exe_, "process", "Nothing like it",
       "No print preset named Nothing like it was found in PrusaSlicer's library or among your own presets."},
      {exe_, "machine", "0.20mm SPEED @COREONE",
       "No printer preset named 0.20mm SPEED @COREONE was found in PrusaSlicer's library or among your own presets."},
      {exe_, "process", "../filament/My PLA",
       "No print preset named ../filament/My PLA was found in PrusaSlicer's library or among your own presets."},
      {exe_, "process", "notes",
       "No print preset named notes was found in PrusaSlicer's library or among your own presets."},
      {exe_, "support", "x", "No support preset named x was found in PrusaSlicer's library or among your own presets."},
      {"", "process", "0.20mm SPEED @COREONE", no_bundle},
      {"", "process", "My fine", no_bundle},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { library_.resolve_preset(c.exe, c.scope, c.name); }), c.said) << c.name;
  // A user preset that inherits nothing needs no bundle.
  EXPECT_EQ(library_.resolve_preset("", "process", "Detached")["perimeters"], "4");
}

// The bundle stores default filaments as a quoted list, for instance "Prusament PLA";"Prusament
// PETG", and only the first usable entry is taken, stripped of its quotes so that it equals a name
// from list_presets.
TEST_F(PrusaPresetLibraryTest, PrinterDefaultsNameTheFirstFilamentWithoutQuotes) {
  PrinterDefaults core_one = printer_defaults(library_, exe_, "Prusa CORE One HF0.4 nozzle");
  EXPECT_EQ(core_one.print, "0.20mm SPEED @COREONE");
  EXPECT_EQ(core_one.filament, "Prusament PLA");
  // Blanks trimmed, an empty quoted entry left out.
  PrinterDefaults mk4 = printer_defaults(library_, exe_, "Original Prusa MK4 0.4 nozzle");
  EXPECT_EQ(mk4.print, "0.15mm QUALITY @COREONE");
  EXPECT_EQ(mk4.filament, "Prusament PETG");
  // A printer that names no defaults gives empty strings, whereas a printer that does not exist
  // throws. Callers can therefore tell "nothing suggested" from "no such preset".
  PrinterDefaults sl1 = printer_defaults(library_, exe_, "Original Prusa SL1");
  EXPECT_EQ(sl1.print, "");
  EXPECT_EQ(sl1.filament, "");
  EXPECT_THROW(printer_defaults(library_, exe_, "No such printer"), ProfileError);
}

// The fixture's user root has no bundle of its own, so an empty program path leaves scope_of with
// the key's prefix alone. The prefix is a guess that the bundle can overrule: wipe_tower moves
// from machine to process, and compatible_printers_condition from filament to process. A key in no
// section, such as retract_length, is judged by prefix even when the bundle is there.
TEST_F(PrusaPresetLibraryTest, ScopeComesFromTheBundlesSectionsElseFromThePrefix) {
  struct Case {
    const char* key;
    const char* with_bundle;
    const char* without_bundle;
  };
  const Case cases[] = {
      {"first_layer_temperature", "filament", "filament"},
      {"fill_density", "process", "process"},
      {"wipe_tower", "process", "machine"},  // a print section shows it, whatever its prefix says
      {"printer_model", "machine", "machine"},
      {"nozzle_diameter", "machine", "machine"},
      {"retract_length", "machine", "machine"},  // in no section
      {"chamber_temperature", "filament", "filament"},
      {"compatible_printers_condition", "process", "filament"},
      {"brim_width", "process", "process"},
  };
  // Asking with and without the bundle in turn, on one library, also shows that an answer found
  // with the bundle is not handed out once the bundle is out of reach.
  for (const Case& c : cases) {
    EXPECT_EQ(library_.scope_of(exe_, c.key), c.with_bundle) << c.key;
    EXPECT_EQ(library_.scope_of("", c.key), c.without_bundle) << c.key;
  }
}

// The same library object is asked before and after the user's copy appears, so the choice between
// the two bundles has to be made afresh on each call and not once at construction.
TEST_F(PrusaPresetLibraryTest, TheSlicersUpdatedBundleWinsOverTheShippedOne) {
  testing::TempFolder user;
  user_root_ = user.path();
  EXPECT_EQ(library_.library_root(exe_), FIXTURE / "program" / "resources" / "profiles");
  testing::write_file(user.path() / "vendor" / "PrusaResearch.ini", "[print:Updated]\nlayer_height = 0.1\n");
  EXPECT_EQ(library_.library_root(exe_), user.path() / "vendor");
  EXPECT_EQ(library_.bundle_path(""), user.path() / "vendor" / "PrusaResearch.ini");
  EXPECT_THAT(library_.list_presets(exe_, "process"), ElementsAre("Updated"));
  // The program path is empty here so that the shipped bundle cannot step in. A root that does not
  // exist must give no folder at all, even though the previous root had just been used with
  // success.
  user_root_ = user.path() / "missing";
  EXPECT_EQ(library_.library_root(""), std::nullopt);
  EXPECT_EQ(library_.user_library_root(), std::nullopt);
}

TEST(PrusaPresetSettingsFile, VersionAndInstalledModelsAreReadFromTheSlicersSettings) {
  EXPECT_EQ(installed_version(FIXTURE / "user_root"), "2.9.2+linux-x64-GTK3");
  EXPECT_EQ(installed_models(FIXTURE / "user_root"), (InstalledModels{{"COREONE", {"HF0.4"}}}));
  EXPECT_EQ(installed_version(FIXTURE / "program"), "");
  EXPECT_EQ(installed_models(FIXTURE / "program"), InstalledModels());
  // An empty path counts as "no settings" and must not throw.
  EXPECT_EQ(installed_version(fs::path()), "");

  struct Case {
    const char* text;
    const char* version;
  };
  // The line has to start with exactly "version = ", and the value runs to the next blank or line
  // end. So "2.9.2 extra" gives 2.9.2, the first matching line wins over a later 3.0, an indented
  // line is passed over, and a second blank after the equals sign leaves an empty version. A
  // trailing carriage return is not part of the value.
  const Case versions[] = {
      {"version = 2.9.2 extra\nversion = 3.0\n", "2.9.2"},
      {"  version = 2.9.2\nversion = 3.0\r\n", "3.0"},
      {"version =  2.9.2\n", ""},
      {"version=2.9.2\n", ""},
      {"", ""},
  };
  for (const Case& c : versions) EXPECT_EQ(version_in(c.text), c.version) << c.text;

  struct ModelCase {
    const char* text;
    InstalledModels models;
  };
  // Model lines are read more leniently than the version: indentation and missing blanks around
  // the equals sign are accepted, and "0.4; 0.6;;HF0.4" gives three variants because the empty
  // entry is dropped. Only lines inside [vendor:PrusaResearch] count. A line is ignored if its
  // model id is empty or contains a blank, or if it has no equals sign. When a model appears twice
  // the later line replaces the earlier one, so 0.4 then 0.6 leaves 0.6 and not both.
  const ModelCase models[] = {
      {"[vendor:PrusaResearch]\nmodel:MK4S = 0.4; 0.6;;HF0.4 \r\n  model:MINI=0.4\nmodel:MK3.5+ = \n",
       {{"MK4S", {"0.4", "0.6", "HF0.4"}}, {"MINI", {"0.4"}}, {"MK3.5+", {}}}},
      {"model:MK4 = 0.4\n[vendor:Other]\nmodel:X = 1\n"
       "[vendor:PrusaResearch]\nmodel:COREONE = HF0.4\n[presets]\nmodel:Y = 2\n",
       {{"COREONE", {"HF0.4"}}}},
      {"[vendor:PrusaResearch]\nmodel:bad id = 0.4\nmodel: = 0.4\nmodel:OK 0.4\n", {}},
      {"[vendor:PrusaResearch]\nmodel:A = 0.4\nmodel:A = 0.6\n", {{"A", {"0.6"}}}},
  };
  // The input text is printed with a failure, since the cases have no names.
  for (const ModelCase& c : models) EXPECT_EQ(models_in(c.text), c.models) << c.text;
}

// A copy of the fixture bundle as the slicer's updated copy, read through a file system that
// records every call.
class PrusaPresetCacheTest : public ::testing::Test {
 protected:
  // Members are set up before this body runs, so bundle_ already has its path. The copy is written
  // by the plain test helper and not through files_, which keeps it out of the recorded trace.
  PrusaPresetCacheTest() {
    testing::write_file(bundle_,
                        testing::read_file(FIXTURE / "program" / "resources" / "profiles" / "PrusaResearch.ini"));
  }

  // Counts opens for reading of any file, not just of the bundle, so a call that opened a second
  // file would raise the number too. Searching on from `at + 1` steps past the hit just counted.
  int bundle_reads() const {
    int reads = 0;
    for (std::size_t at = files_.trace.find(":open_to_read "); at != std::string::npos;
         at = files_.trace.find(":open_to_read ", at + 1))
      ++reads;
    return reads;
  }

  // The order of these members matters: bundle_ is built from user_, and library_ works through
  // files_, so each has to be declared after what it depends on.
  testing::TempFolder user_;
  fs::path bundle_ = user_.path() / "vendor" / "PrusaResearch.ini";
  testing::FaultyFileSystem files_;
  PrusaPresetLibrary library_{[this] { return std::optional<fs::path>(user_.path()); }, files_};
};

// Listing, resolving and looking up a scope share one parsed snapshot, which is why four questions
// of three kinds cost a single read.
TEST_F(PrusaPresetCacheTest, TheBundleIsReadAgainOnlyWhenItsTimeOrSizeChanged) {
  library_.list_presets("", "process");
  library_.resolve_preset("", "process", "0.20mm SPEED @COREONE");
  library_.scope_of("", "fill_density");
  library_.list_presets("", "filament");
  EXPECT_EQ(bundle_reads(), 1);

  // A new size: read again.
  testing::write_file(bundle_, testing::read_file(bundle_) + "[print:Added]\nlayer_height = 0.3\n");
  EXPECT_EQ(library_.list_presets("", "process").back(), "Added");
  EXPECT_EQ(bundle_reads(), 2);

  // Same size and the same time to the nanosecond: the snapshot stands, though the bytes differ.
  const fs::file_time_type stamp = fs::last_write_time(bundle_);
  std::string text = testing::read_file(bundle_);
  // Both section names are 13 characters long, so the file keeps its size while its content
  // changes.
  text.replace(text.find("[print:Added]"), 13, "[print:Other]");
  testing::write_file(bundle_, text);
  // Writing the file has just given it a new time. Putting the old one back has to come after the
  // write, or the library would see a change and read again.
  fs::last_write_time(bundle_, stamp);
  EXPECT_EQ(library_.list_presets("", "process").back(), "Added");
  EXPECT_EQ(bundle_reads(), 2);

  // The time moved by one nanosecond: read again.
  fs::last_write_time(bundle_, stamp + std::chrono::nanoseconds(1));
  EXPECT_EQ(library_.list_presets("", "process").back(), "Other");
  EXPECT_EQ(bundle_reads(), 3);
}

TEST_F(PrusaPresetCacheTest, AnUnreadableBundleIsToldPlainlyAndReadOnceItCanBe) {
  // Find the call that opens the bundle, then fail exactly that one.
  {
    testing::FaultyFileSystem probe;
    PrusaPresetLibrary fresh([this] { return std::optional<fs::path>(user_.path()); }, probe);
    fresh.list_presets("", "process");
    std::size_t open = probe.trace.find(":open_to_read ");
    ASSERT_NE(open, std::string::npos);
    // An entry in the trace has its call number directly before the colon. With " 3:open_to_read "
    // the search back from the colon finds the blank, the text from there on starts with "3:", and
    // stoi stops at the colon and gives 3. If the entry is the first one there is no blank, and
    // npos + 1 wraps to 0, the start of the trace. The number fits files_ as well because library_
    // has not been used yet, so both count from the same start.
    files_.at = std::stoi(probe.trace.substr(probe.trace.rfind(' ', open) + 1));
  }
  files_.fault = testing::FaultyFileSystem::Fault::fail;
  files_.error = EACCES;
  EXPECT_EQ(error_of([&] { library_.list_presets("", "process"); }),
            "PrusaSlicer's preset library " + bundle_.string() + " could not be read: Permission denied.");
  // Now each call from the next one on fails, so no later attempt within scope_of can succeed.
  // scope_of does not pass the failure on as list_presets does, but falls back to the prefix.
  // wipe_tower shows which way was taken, since its two answers differ.
  files_.fault = testing::FaultyFileSystem::Fault::fail_from;
  files_.at = files_.calls + 1;
  EXPECT_EQ(library_.scope_of("", "wipe_tower"), "machine") << "no readable bundle: by prefix";
  files_.fault = testing::FaultyFileSystem::Fault::none;
  // A failed read must not be remembered: once the file can be opened, the next question has to
  // read it and give the bundle's answer again.
  EXPECT_EQ(library_.scope_of("", "wipe_tower"), "process");
  EXPECT_EQ(library_.list_presets("", "filament").size(), 2u);

  // One byte over the limit is enough to be refused. The new size is also what makes the library
  // look at the file again instead of answering from its snapshot.
  fs::resize_file(bundle_, MAX_BUNDLE_BYTES + 1);  // sparse: nothing is written or read
  EXPECT_EQ(error_of([&] { library_.list_presets("", "process"); }),
            "PrusaSlicer's preset library " + bundle_.string() +
                " is larger than 64 MB, too large to be one - run PrusaSlicer's configuration wizard again, or "
                "reinstall PrusaSlicer.");
}

// Two separate limits are tested: how many levels of parents lie above a preset, and how many
// parents are visited in total. Either alone would let the other kind of bundle through.
TEST(PrusaPresetChains, DepthAndWorkAreBounded) {
  testing::TempFolder user;
  std::optional<fs::path> root = user.path();
  PrusaPresetLibrary library([&] { return root; });
  // "p0" inherits "p1", ... up to "p{levels}".
  auto chain_of = [](int levels) {
    std::string text;
    // With one level this writes p0 inheriting p1, followed by p1 with the only real value, so
    // perimeters can reach p0 only if the whole chain is walked.
    for (int i = 0; i < levels; ++i)
      text += "[print:p" + std::to_string(i) + "]\ninherits = p" + std::to_string(i + 1) + "\n";
    return text + "[print:p" + std::to_string(levels) + "]\nperimeters = 2\n";
  };
  testing::write_file(user.path() / "vendor" / "PrusaResearch.ini", chain_of(MAX_INHERITANCE_DEPTH));
  EXPECT_EQ(library.resolve_preset("", "process", "p0")["perimeters"], "2");
  // One level more puts p21 at the end, 21 steps from p0. The message names the preset at which
  // the walk gave up, not the one asked for. The longer text changes the file's size, so the
  // library is sure to read it again.
  testing::write_file(user.path() / "vendor" / "PrusaResearch.ini", chain_of(MAX_INHERITANCE_DEPTH + 1) + "\n");
  EXPECT_EQ(error_of([&] { library.resolve_preset("", "process", "p0"); }),
            "The preset p21 inherits in a loop or too deeply.");

  // Twenty levels, each naming the level below forty times: no loop, but far too much to go through.
  std::string wide;
  // w20 is only 20 steps from w0, which the depth limit allows, but there are 40 to the power of
  // 20 ways to get there. Only a limit on the total work can end this in reasonable time.
  for (int i = 0; i < 20; ++i) {
    wide += "[print:w" + std::to_string(i) + "]\ninherits = ";
    for (int k = 0; k < 40; ++k) wide += "w" + std::to_string(i + 1) + ";";
    wide += "\n";
  }
  wide += "[print:w20]\nperimeters = 2\n";
  testing::write_file(user.path() / "vendor" / "PrusaResearch.ini", wide);
  EXPECT_EQ(error_of([&] { library.resolve_preset("", "process", "w0"); }),
            "The preset w0 inherits from too many presets to be read.");
}

// Listing printers and resolving them must agree on parents, order, loops and depth. Diamond ends
// up as SLA because its second parent overwrites FFF; Diamond turned has the same parents the
// other way round and ends up as FFF. Orphan and Loops cannot be resolved, so they may not be
// listed. Nothing set has no technology at all and still counts as a printer to offer.
TEST(PrusaPresetChains, APrinterIsListedExactlyWhenItResolves) {
  testing::TempFolder user;
  std::optional<fs::path> root = user.path();
  PrusaPresetLibrary library([&] { return root; });
  std::string text =
      "[printer:*base*]\nprinter_technology = SLA\nprinter_model = A\n"
      "[printer:*fff*]\ninherits = *base*\nprinter_technology = FFF\n"
      "[printer:*variant*]\ninherits = *base*\nprinter_variant = 0.4\n"
      "[printer:Diamond]\ninherits = *fff*; *variant*\n"  // *variant* brings *base*'s SLA back
      "[printer:Diamond turned]\ninherits = *variant*; *fff*\n"
      "[printer:Own model]\ninherits = *fff*\nprinter_model = B\nprinter_variant = 0.6\n"
      "[printer:Orphan]\ninherits = *fff*; *gone*\n"
      "[printer:Loops]\ninherits = *loop*\n[printer:*loop*]\ninherits = *fff*; Loops\n"
      "[printer:Nothing set]\n";
  // "Twenty" has twenty levels of parents above it, "Deep" twenty-one; both share the levels.
  for (int i = 1; i <= 21; ++i)
    text += "[printer:*level" + std::to_string(i) + "*]\ninherits = *level" + std::to_string(i + 1) + "*\n";
  text +=
      "[printer:*level22*]\nprinter_model = C\n[printer:Twenty]\ninherits = *level3*\n"
      "[printer:Deep]\ninherits = *level2*\n";
  testing::write_file(user.path() / "vendor" / "PrusaResearch.ini", text);

  std::vector<std::string> resolvable;
  // The names stand in bundle order, because the result is compared with the listing element by
  // element.
  for (const char* name :
       {"Diamond", "Diamond turned", "Own model", "Orphan", "Loops", "Nothing set", "Twenty", "Deep"}) {
    try {
      ResolvedPreset preset = library.resolve_preset("", "machine", name);
      // A missing printer_technology reads as an empty string here, which keeps Nothing set among
      // the expected names.
      if (preset.value("printer_technology", "") != "SLA") resolvable.push_back(name);
    } catch (const ProfileError&) {
    }
  }
  EXPECT_THAT(resolvable, ElementsAre("Diamond turned", "Own model", "Nothing set", "Twenty"));
  // An empty map of models narrows nothing. Once models are given, Nothing set drops out for
  // having no model, and Twenty matches C although it has no variant, since C is listed without
  // variants. Own model is B with 0.6, so asking for B with 0.4 finds nothing.
  EXPECT_EQ(library.list_presets("", "machine", {}), resolvable);
  EXPECT_THAT(library.list_presets("", "machine", {{"A", {"0.4"}}, {"C", {}}}),
              ElementsAre("Diamond turned", "Twenty"));
  EXPECT_THAT(library.list_presets("", "machine", {{"B", {"0.4"}}}), ElementsAre());
}

TEST(PrusaPresetThreads, ReadersSeeOneWholeBundleWhileItIsReplaced) {
  testing::TempFolder user;
  const fs::path bundle = user.path() / "vendor" / "PrusaResearch.ini";
  // The two values in each version belong together but come from different sections, so a result
  // like 2/0.25 would prove that a parent and its child were taken from different bundles. The
  // second text is also one byte longer, which reveals each swap even if the file times should be
  // equal.
  const std::string versions[] = {
      "[print:*base*]\nperimeters = 2\n[print:P]\ninherits = *base*\nlayer_height = 0.1\n[printer:M]\n",
      "[print:*base*]\nperimeters = 3\n[print:P]\ninherits = *base*\nlayer_height = 0.25\n[printer:M]\n"};
  testing::write_file(bundle, versions[0]);
  PrusaPresetLibrary library([&] { return std::optional<fs::path>(user.path()); });
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 1; i <= 40; ++i) {
      // The new text is completed under another name in the same folder and then renamed over the
      // bundle, which replaces it in one step. Writing to the bundle directly would let readers
      // meet a half-written file.
      testing::write_file(user.path() / "next.ini", versions[i % 2]);
      fs::rename(user.path() / "next.ini", bundle);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> mixed = 0;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        ResolvedPreset preset = library.resolve_preset("", "process", "P");
        std::string pair = preset.value("perimeters", "") + "/" + preset.value("layer_height", "");
        if (pair != "2/0.1" && pair != "3/0.25") ++mixed;
        library.scope_of("", "perimeters");
        // M has no keys, so it is listed as long as no models narrow the list; the empty map makes
        // sure of that without a settings file.
        if (library.list_presets("", "machine", {}) != std::vector<std::string>{"M"}) ++mixed;
      }
    });
  }
  // The writer has to be joined first, since the readers run until it sets `done`.
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
}

// Debian's own PrusaSlicer and its bundle, with an empty user root: what the slicer's window offers
// before its configuration wizard has narrowed anything.
TEST(PrusaPresetDebianBundle, ListsWhatTheSlicerOffersAndResolvesEveryOne) {
  const std::string exe = "/usr/bin/prusa-slicer";
  if (!fs::exists("/usr/share/PrusaSlicer/profiles/PrusaResearch.ini"))
    GTEST_SKIP() << "Debian's prusa-slicer is not installed";
  testing::TempAppData app_data;
  std::unique_ptr<project::PresetLibrary> library = prusa_profiles();
  EXPECT_EQ(library->library_root(exe), fs::path("/usr/share/PrusaSlicer/profiles"));
  const std::vector<std::string> prints = library->list_presets(exe, "process");
  const std::vector<std::string> filaments = library->list_presets(exe, "filament");
  const std::vector<std::string> printers = library->list_presets(exe, "machine");
  // These counts are exact, so a package with a different bundle needs new numbers here.
  EXPECT_EQ(prints.size(), 81u);
  EXPECT_EQ(filaments.size(), 340u);
  EXPECT_EQ(printers.size(), 55u);  // 57 concrete printer sections, two of them resin (SL1, SL1S)
  EXPECT_THAT(printers, ::testing::Not(::testing::Contains("Original Prusa SL1")));
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"process", &prints}, {"filament", &filaments}, {"machine", &printers}};
  for (const auto& [scope, names] : lists) {
    for (const std::string& name : *names) {
      // Declared outside the macro so that the checks after it can use the result. If resolving
      // throws, the preset stays empty, the failure is reported with its name, and the loop goes
      // on to the next one.
      ResolvedPreset preset;
      EXPECT_NO_THROW(preset = library->resolve_preset(exe, scope, name)) << name;
      // Both keys steer the slicer's handling of presets and are not settings to pass on, so they
      // must be gone after resolving.
      EXPECT_FALSE(preset.contains("inherits") || preset.contains("compatible_printers_condition")) << name;
    }
  }
  for (const std::string& printer : printers) {
    EXPECT_EQ(library->resolve_preset(exe, "machine", printer)["printer_technology"], "FFF") << printer;
    // Some of the MK2 family's 0.25 nozzle printers name a print preset the bundle no longer has
    // ("0.10mm DETAIL 0.25 nozzle"), so only the filament is checked against the list.
    PrinterDefaults defaults = printer_defaults(*library, exe, printer);
    EXPECT_NE(defaults.print, "") << printer;
    // The default has to equal a listed name exactly, so a leftover quote or blank would show up
    // here on real data.
    EXPECT_THAT(filaments, ::testing::Contains(defaults.filament)) << printer;
  }
  EXPECT_EQ(library->scope_of(exe, "first_layer_temperature"), "filament");
  EXPECT_EQ(library->scope_of(exe, "fill_density"), "process");
  EXPECT_EQ(library->scope_of(exe, "nozzle_diameter"), "machine");
}

}  // namespace
}  // namespace tolvane::prusa
