/*
 * Checks how the presets of related slicers are found in a temporary install and a temporary data
 * folder. The vendor names come from the folders in the data folder's system directory, or from
 * the flavour's default when the slicer has no data folder, and the presets are then read from the
 * profiles shipped beside the program. The vendors are taken in order, both for listing and for
 * resolving a preset with its parent. User presets come from the data folder. An empty program
 * path stands for no install: vendors may still be named, but nothing shipped is listed.
 */
#include "backends/family_profiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace tolvane::backends {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_file;

// The fields are pasted into the JSON text as they are, so they must be valid members such as
// "key": "value". No name is written, and the lists below show the file's name instead.
void write_preset(const fs::path& scope_folder, const std::string& name, const std::string& fields = "") {
  write_file(scope_folder / (name + ".json"),
             R"({"instantiation": "true")" + (fields.empty() ? "" : ", " + fields) + "}");
}

// An install of the slicer in a folder of its own, and the slicers' data folder of the test.
class FamilyProfilesTest : public ::testing::Test {
 protected:
  fs::path install(const std::string& program) {
    fs::path exe = install_.path() / "slicer" / program;
    // The file is empty: its place is what leads to the profiles in the resources folder beside
    // it.
    write_file(exe, "");
    return exe;
  }
  fs::path shipped(const std::string& vendor) const {
    return install_.path() / "slicer" / "resources" / "profiles" / vendor;
  }
  fs::path data(const std::string& name) const { return app_data_.tolvane_folder().parent_path() / name; }

  testing::TempAppData app_data_;
  testing::TempFolder install_;
};

TEST_F(FamilyProfilesTest, ASlicerNeverStartedUsesItsDefaultVendor) {
  const std::string exe = install("AnycubicSlicerNext").string();
  write_preset(shipped("Anycubic") / "machine", "Anycubic Kobra 3 0.4 nozzle");
  write_preset(shipped("Anycubic") / "process", "0.20mm Standard @Anycubic Kobra 3 0.4 nozzle");
  FamilyProfiles profiles(slicers::anycubic_flavour());

  EXPECT_EQ(slicers::anycubic_flavour().appdata_root(), std::nullopt);
  EXPECT_THAT(profiles.vendors(exe), ElementsAre("Anycubic"));
  EXPECT_THAT(profiles.vendors(""), ElementsAre("Anycubic"));
  EXPECT_EQ(profiles.library_root(exe), shipped("Anycubic"));
  EXPECT_THAT(profiles.list_presets(exe, "process"), ElementsAre("0.20mm Standard @Anycubic Kobra 3 0.4 nozzle"));
  EXPECT_EQ(profiles.user_library_root(), std::nullopt);
  EXPECT_THAT(profiles.list_user_presets("process"), ElementsAre());
  EXPECT_EQ(profiles.library_root(""), std::nullopt);
  EXPECT_THAT(profiles.list_presets("", "process"), ElementsAre());
}

TEST_F(FamilyProfilesTest, TheConfigurationFolderIsTheFirstOfItsNamesThatExists) {
  for (const char* name : {"Anycubic Slicer Next", "AnycubicSlicer"}) fs::create_directories(data(name));
  EXPECT_EQ(slicers::anycubic_flavour().appdata_root(), data("Anycubic Slicer Next"));
  // The name created last takes over at once, so the folder is looked up anew on this call, and
  // the order of the names decides, not the order of creation.
  fs::create_directories(data("AnycubicSlicerNext"));
  EXPECT_EQ(slicers::anycubic_flavour().appdata_root(), data("AnycubicSlicerNext"));
  EXPECT_EQ(slicers::orca_flavour().appdata_root(), std::nullopt);
}

TEST_F(FamilyProfilesTest, InstalledVendorsAreListedInOrderAndResolvedOneAfterAnother) {
  const std::string exe = install("orca-slicer").string();
  // These folders stay empty; their names alone say which vendors are in use. They are made out of
  // order, so the sorted result below does not come from creation order.
  for (const char* vendor : {"OrcaFilamentLibrary", "Custom", "BBL"})
    fs::create_directories(data("OrcaSlicer") / "system" / vendor);
  write_preset(shipped("BBL") / "filament", "Bambu PLA Basic @BBL X1C", R"("odd_setting": "1")");
  write_preset(shipped("BBL") / "filament", "Generic PLA");
  write_preset(shipped("Custom") / "filament", "Generic PLA");
  write_preset(shipped("Custom") / "filament", "Custom PLA");
  write_preset(shipped("OrcaFilamentLibrary") / "filament", "Generic PETG @System", R"("nozzle_temperature": ["240"])");
  write_preset(shipped("Elegoo") / "filament", "Elegoo PLA");  // shipped, but not installed by the user
  write_file(data("OrcaSlicer") / "user" / "default" / "filament" / "mine.json",
             R"({"name": "My PETG", "inherits": "Generic PETG @System", "filament_flow_ratio": ["0.95"]})");
  FamilyProfiles profiles(slicers::orca_flavour());

  EXPECT_THAT(profiles.vendors(exe), ElementsAre("BBL", "Custom", "OrcaFilamentLibrary"));
  // Generic PLA, shipped by two vendors, is listed once, at its first place. Custom PLA comes
  // after it, so the order is by vendor first.
  EXPECT_THAT(profiles.list_presets(exe, "filament"),
              ElementsAre("Bambu PLA Basic @BBL X1C", "Generic PLA", "Custom PLA", "Generic PETG @System"));
  EXPECT_EQ(profiles.library_root(exe), shipped("BBL"));
  EXPECT_EQ(profiles.user_library_root(), data("OrcaSlicer") / "user");
  EXPECT_THAT(profiles.list_user_presets("filament"), ElementsAre("My PETG"));
  // Neither BBL nor Custom knows the parent; the third vendor does.
  project::ResolvedPreset mine = profiles.resolve_preset(exe, "filament", "My PETG");
  EXPECT_EQ(mine["nozzle_temperature"], nlohmann::ordered_json({"240"}));
  EXPECT_EQ(mine["filament_flow_ratio"], nlohmann::ordered_json({"0.95"}));
  try {
    profiles.resolve_preset(exe, "filament", "Nope");
    ADD_FAILURE();
  } catch (const project::ProfileError& error) {
    EXPECT_STREQ(error.what(), "No filament preset named Nope in the library or among your own saved presets.");
  }
  // Scopes are learnt from the first vendor.
  EXPECT_EQ(profiles.scope_of(exe, "odd_setting"), "filament");
  // Without an install there is no preset to learn from, and an unknown setting counts as process.
  EXPECT_EQ(profiles.scope_of("", "odd_setting"), "process");
}

TEST_F(FamilyProfilesTest, AVendorTheInstallDoesNotShipFallsBackToItsFirstPrinterVendor) {
  const std::string exe = install("orca-slicer").string();
  fs::create_directories(data("OrcaSlicer") / "system" / "Elegoo");
  fs::create_directories(shipped("Anker") / "filament");  // no printers of its own
  write_preset(shipped("Voron") / "machine", "Voron 2.4 350 0.4 nozzle");
  write_preset(shipped("Voron") / "process", "0.20mm Standard @Voron");
  write_preset(shipped("Zeta") / "machine", "Zeta 0.4 nozzle");
  FamilyProfiles profiles(slicers::orca_flavour());

  // With no install to compare against, the configured name stands. With one, Elegoo is not
  // shipped, Anker has no machine folder, and Voron comes before Zeta.
  EXPECT_THAT(profiles.vendors(""), ElementsAre("Elegoo"));
  EXPECT_THAT(profiles.vendors(exe), ElementsAre("Voron"));
  EXPECT_THAT(profiles.list_presets(exe, "process"), ElementsAre("0.20mm Standard @Voron"));
}

TEST_F(FamilyProfilesTest, WithoutAnyVendorNothingIsListedAndResolvingSaysSo) {
  const std::string exe = install("orca-slicer").string();
  fs::create_directories(data("OrcaSlicer") / "system" / "Elegoo");
  fs::create_directories(shipped("Anker") / "filament");
  FamilyProfiles profiles(slicers::orca_flavour());

  EXPECT_THAT(profiles.vendors(exe), ElementsAre());
  EXPECT_EQ(profiles.library_root(exe), std::nullopt);
  EXPECT_THAT(profiles.list_presets(exe, "filament"), ElementsAre());
  // This setting's scope is known without a library.
  EXPECT_EQ(profiles.scope_of(exe, "bed_exclude_area"), "machine");
  try {
    profiles.resolve_preset(exe, "machine", "Voron 2.4 350 0.4 nozzle");
    ADD_FAILURE();
  } catch (const project::ProfileError& error) {
    // A missing library has its own message, apart from the one for a preset that is not found.
    EXPECT_STREQ(error.what(), "No preset library was found for OrcaSlicer.");
  }
}

}  // namespace
}  // namespace tolvane::backends
