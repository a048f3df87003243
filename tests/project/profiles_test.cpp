/*
 * Lists and resolves slicer presets from a small profile tree written to disk anew for each
 * fixture test. A name is looked up among the user's presets and the slicer's library, and its
 * inheritance chain is then merged from base to child. The failure tests compare the texts a user
 * would read. Two further parts check how a setting key is assigned to a scope and which Creality
 * series folder supplies the user's presets.
 */
#include "project/profiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace tolvane::project {
namespace {

using ::testing::ElementsAre;
using testing::write_file;
namespace fs = std::filesystem;

// A small vendor folder beside a fake slicer program, and the user folders of two accounts.
class ProfilesTest : public ::testing::Test {
 protected:
  // The members declared below are already built when this body runs, so the folders, the program
  // path and the library object exist before the files are written. Nothing is read until a test
  // asks for it.
  ProfilesTest() {
    fs::path library = folder_.path() / "Bambu Studio" / "resources" / "profiles" / "BBL";
    write_file(exe_, "");
    write_file(library / "process" / "fdm_process_common.json",
               R"({"name": "fdm_process_common", "instantiation": "false", "layer_height": "0.2", "wall_loops": "2",
                   "from": "system"})");
    // This file has no name entry, so its file name without the extension is what a child's
    // inherits entry must match.
    write_file(library / "process" / "fdm_process_bbl.json",
               R"({"inherits": "fdm_process_common", "instantiation": "false", "sparse_infill_density": "15%"})");
    // The upper-case TRUE checks that the instantiation flag is read without regard to case.
    write_file(library / "process" / "0.20mm Standard @BBL H2D.json",
               R"({"inherits": "fdm_process_bbl", "instantiation": "TRUE", "wall_loops": "3",
                   "compatible_printers": ["Bambu Lab H2D 0.4 nozzle"]})");
    // It inherits from itself, so it can be listed like any other preset but can't be resolved.
    write_file(library / "process" / "loop.json", R"({"inherits": "loop", "instantiation": "true"})");
    // Broken and foreign files lie among the good ones so that listing has to pass over them
    // instead of failing.
    write_file(library / "process" / "broken.json", "{ this is not json");
    write_file(library / "process" / "notes.txt", "not a preset");
    write_file(library / "machine" / "Bambu Lab H2D 0.4 nozzle.json",
               R"({"instantiation": "true", "nozzle_diameter": ["0.4"], "shared_key": "from machine"})");
    write_file(library / "filament" / "Bambu PLA Basic @BBL H2D.json",
               R"({"instantiation": "true", "nozzle_temperature": ["220"], "shared_key": "from filament"})");
    fs::path users = app_data_.tolvane_folder().parent_path() / "BambuStudio" / "user";
    write_file(users / "1111" / "process" / "a.json",
               R"({"name": "My fine", "inherits": "0.20mm Standard @BBL H2D", "wall_loops": "5"})");
    write_file(users / "2222" / "process" / "b.json",
               R"({"name": "My fine", "inherits": "0.20mm Standard @BBL H2D", "wall_loops": "6"})");
    // An empty name falls back to the file name, which makes this an override of the system
    // preset. It inherits the base directly, since naming its own parent preset here would point
    // back to itself.
    write_file(users / "2222" / "process" / "0.20mm Standard @BBL H2D.json",
               R"({"name": "", "inherits": "fdm_process_bbl", "wall_loops": "9"})");
  }

  testing::TempAppData app_data_;
  testing::TempFolder folder_;
  // Must stay declared after folder_, because members are initialised in declaration order and
  // this one reads folder_'s path.
  std::string exe_ = (folder_.path() / "Bambu Studio" / "bambu-studio").string();
  std::unique_ptr<PresetLibrary> library_ = bambu_profiles();
};

// ElementsAre also checks the order, so the lists must come out sorted. The two base presets are
// left out because their instantiation flag is false, while user presets are listed without such a
// flag. "My fine" is saved in two accounts yet appears once. A missing slicer path or an unknown
// scope gives an empty list, not an exception.
TEST_F(ProfilesTest, ListsOnlyChoosablePresetsAndTheUsersOwn) {
  EXPECT_THAT(library_->list_presets(exe_, "process"), ElementsAre("0.20mm Standard @BBL H2D", "loop"));
  EXPECT_THAT(library_->list_presets(exe_, "machine"), ElementsAre("Bambu Lab H2D 0.4 nozzle"));
  EXPECT_THAT(library_->list_presets("", "process"), ElementsAre());
  EXPECT_THAT(library_->list_presets(exe_, "nonsense"), ElementsAre());
  EXPECT_THAT(library_->list_user_presets("process"), ElementsAre("0.20mm Standard @BBL H2D", "My fine"));
}

TEST_F(ProfilesTest, ResolvingMergesTheChainChildWinningWithoutBookkeeping) {
  // The callback returns no user folder, which keeps the fixture's override of the same name out
  // of the chain.
  std::unique_ptr<PresetLibrary> system_only =
      std::make_unique<JsonPresetLibrary>("BBL", [] { return std::optional<fs::path>(); });
  ResolvedPreset preset = system_only->resolve_preset(exe_, "process", "0.20mm Standard @BBL H2D");
  // layer_height comes from the common base, the infill from the middle preset, and the child's 3
  // wall loops replace the base's 2. Entries such as inherits, instantiation, from and
  // compatible_printers must not reach the result.
  EXPECT_EQ(preset, ResolvedPreset::parse(R"({"layer_height": "0.2", "wall_loops": "3", "sparse_infill_density": "15%"})"));
  // A base preset is not listed, but inheriting from it works, and it resolves by name too.
  EXPECT_EQ(system_only->resolve_preset(exe_, "process", "fdm_process_common")["wall_loops"], "2");
}

TEST_F(ProfilesTest, TheUsersPresetsWinAndALaterAccountWins) {
  // The user's preset of a system name replaces the system one, the chain still going through the library.
  EXPECT_EQ(library_->resolve_preset(exe_, "process", "0.20mm Standard @BBL H2D")["wall_loops"], "9");
  // "My fine" exists in both accounts: 2222 sorts later and wins; it inherits the user's own override.
  ResolvedPreset mine = library_->resolve_preset(exe_, "process", "My fine");
  EXPECT_EQ(mine["wall_loops"], "6");
  // Neither user file holds this value: it arrives through the override from fdm_process_bbl in
  // the library.
  EXPECT_EQ(mine["sparse_infill_density"], "15%");
  // A user preset resolves even when the slicer path is not set, as long as its chain stays among the user's.
  EXPECT_THROW(library_->resolve_preset("", "process", "My fine"), ProfileError);
}

TEST_F(ProfilesTest, FailuresSpeakPlainly) {
  struct Case {
    std::string exe, scope, name, said;
  };
  // The name with "../" would lead to an existing file in the process folder, but a lookup must
  // stay within its scope. "notes" exists only as a .txt file, so it counts as missing.
  const Case cases[] = {
      {exe_, "process", "loop", "Inheritance chain too deep for loop."},
      {exe_, "process", "missing", "No process preset named missing in the library or among your own saved presets."},
      {exe_, "filament", "../process/loop", "No filament preset named ../process/loop in the library or among your own saved presets."},
      {exe_, "process", "notes", "No process preset named notes in the library or among your own saved presets."},
      {"", "machine", "Bambu Lab H2D 0.4 nozzle",
       "The slicer's profile library was not found next to the slicer program - check the slicer path on the Settings page."},
  };
  for (const Case& c : cases) {
    try {
      library_->resolve_preset(c.exe, c.scope, c.name);
      // Without this, a preset that resolved unexpectedly would pass unnoticed, as the comparison
      // stands only in the catch block.
      ADD_FAILURE() << c.name << " resolved";
    } catch (const ProfileError& failure) {
      EXPECT_EQ(failure.what(), c.said);
    }
  }
  try {
    library_->resolve_preset(exe_, "process", "broken");
    ADD_FAILURE();
  } catch (const ProfileError& failure) {
    // Only the start is fixed, because the rest is the detail of the read failure.
    EXPECT_THAT(failure.what(), ::testing::StartsWith("Could not read preset broken: "));
  }
}

TEST_F(ProfilesTest, ScopeIsLearntFromTheLibraryElseTakenFromThePrefix) {
  EXPECT_EQ(library_->scope_of(exe_, "shared_key"), "filament");  // machine and filament: the later folder wins
  // Only the common base holds this key, so presets that are never listed still help to decide the
  // scope.
  EXPECT_EQ(library_->scope_of(exe_, "layer_height"), "process");
  EXPECT_EQ(library_->scope_of(exe_, "nozzle_diameter"), "machine");
  struct Case {
    const char* key;
    const char* scope;
  };
  const Case by_prefix[] = {{"nozzle_temperature_initial_layer", "filament"}, {"bed_exclude_area", "machine"},
                            {"fan_kickstart", "machine"}, {"fan_max_speed", "filament"}, {"wall_loops", "process"},
                            {"z_hop_types", "machine"}, {"counter_coef_1", "filament"}, {"wipe_distance", "machine"}};
  // The empty path leaves no library to learn from, so the answer rests on the key's prefix alone.
  for (const Case& c : by_prefix) EXPECT_EQ(library_->scope_of("", c.key), c.scope) << c.key;
}

// Series are compared as numbers: as text, "7.0" would sort after "10.1". "beta" has a user folder
// but is not a version and is passed over. A series without a user folder loses to an older one
// that has it.
TEST(CrealityProfiles, TheNewestSeriesWithAUserFolderIsUsed) {
  testing::TempFolder folder;
  for (const char* series : {"6.0", "7.0", "10.1", "beta"}) fs::create_directories(folder.path() / series);
  for (const char* series : {"6.0", "7.0", "beta"}) fs::create_directories(folder.path() / series / "user");
  EXPECT_EQ(creality_user_root(folder.path()), folder.path() / "7.0" / "user");  // 10.1 has none
  fs::create_directories(folder.path() / "10.1" / "user");
  EXPECT_EQ(creality_user_root(folder.path()), folder.path() / "10.1" / "user");
  EXPECT_EQ(creality_user_root(folder.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace tolvane::project
