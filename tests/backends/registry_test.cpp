/*
 * Checks how a slicer id, a parsed config or a program path leads to a backend, by running
 * hand-written tables through get_backend, backend_for, slicer_display_name and is_program_of.
 * Ids, names and program files stand here as literals, so a change to a backend has to be made in
 * these tables too. An unknown slicer is treated differently by each way in: the two lookups
 * throw, the display name falls back to general words, and the path check answers false.
 */
#include "backends/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project/bambu_catalog.hpp"
#include "prusa/prusa_catalog.hpp"

namespace tolvane::backends {
namespace {

using ::testing::ElementsAre;

TEST(Registry, EachSlicerHasItsOwnBackendWithItsOwnParts) {
  struct Case {
    std::string id, display_name;
    // Compared as whole vectors, so the order of the program names counts as well as their
    // spelling.
    std::vector<std::string> exe_names;
    // the Bambu-format catalog, PrusaSlicer's own, or none
    const project::SettingsCatalog* catalog;
    bool library, usb_wants_plain_gcode;
  };
  const Case cases[] = {
      {"bambu", "Bambu Studio", {"bambu-studio.exe", "BambuStudio.exe"}, &project::bambu_catalog(), true, false},
      {"creality", "Creality Print", {"CrealityPrint.exe"}, &project::bambu_catalog(), true, true},
      {"prusa", "PrusaSlicer", {"prusa-slicer.exe", "prusa-slicer-console.exe"}, &prusa::prusa_catalog(), true, false},
      {"orca", "OrcaSlicer", {"orca-slicer.exe"}, &project::bambu_catalog(), true, false},
      {"anycubic", "Anycubic Slicer Next", {"AnycubicSlicerNext.exe"}, &project::bambu_catalog(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const SlicerBackend& backend = get_backend(c.id);
    EXPECT_EQ(backend.id, c.id);
    EXPECT_EQ(backend.display_name, c.display_name);
    EXPECT_EQ(backend.exe_names, c.exe_names);
    // Compares addresses, not contents: an equal copy of the catalog would fail, because callers
    // are meant to share the one instance.
    EXPECT_EQ(backend.catalog, c.catalog);
    EXPECT_EQ(backend.profiles != nullptr, c.library);
    EXPECT_EQ(backend.usb_wants_plain_gcode, c.usb_wants_plain_gcode);
    // Each slicer's cautions name that slicer.
    ASSERT_NE(backend.compat, nullptr);
    // The assertion above ends the test on a null compat, which this call would otherwise
    // dereference.
    EXPECT_EQ(backend.compat->product(), c.display_name);
  }
  // The same instance serves every request.
  EXPECT_EQ(&get_backend("orca"), &get_backend("orca"));
}

// The literal list pins order and count. The loop then goes from the settings table to the
// registry, where an entry without a backend fails by throwing.
TEST(Registry, SupportedIdsAreSortedAndMatchTheSettingsTable) {
  EXPECT_THAT(supported_ids(), ElementsAre("anycubic", "bambu", "creality", "orca", "prusa"));
  for (const stores::config::SlicerEntry& entry : stores::config::SLICERS)
    EXPECT_EQ(get_backend(entry.id).display_name, entry.display_name);
}

TEST(Registry, AnUnknownSlicerNamesEveryOneThatIsSupported) {
  // An empty id is refused here just like an unknown one. Only a config turns an empty slicer into
  // the default.
  for (const char* id : {"cura", ""}) {
    try {
      get_backend(id);
      ADD_FAILURE() << "a backend for '" << id << "'";
    } catch (const BackendError& error) {
      EXPECT_EQ(error.what(), "Tolvane has no support for the slicer '" + std::string(id) +
                                  "' yet. Only Anycubic Slicer Next and Bambu Studio and Creality Print and "
                                  "OrcaSlicer and PrusaSlicer are supported so far - pick one on the Settings page.");
    }
  }
  EXPECT_THROW(backend_for(stores::Config::parse(R"({"slicer": "cura"})")), ProjectError);
}

// The default stands in for a missing, empty, null or non-text slicer, but not for an unknown
// name. The anycubic row shows that the slicer setting wins over a program path that belongs to
// another slicer.
TEST(Registry, TheConfiguredSlicerServesWithBambuStudioByDefault) {
  struct Case {
    const char* config;
    // Null where backend_for throws, so that only the display name is checked.
    const char* backend;
    const char* display_name;
  };
  const Case cases[] = {
      {R"({})", "bambu", "Bambu Studio"},
      {R"({"slicer": ""})", "bambu", "Bambu Studio"},
      {R"({"slicer": null})", "bambu", "Bambu Studio"},
      {R"({"slicer": 3})", "bambu", "Bambu Studio"},
      {R"({"slicer": "orca"})", "orca", "OrcaSlicer"},
      {R"({"slicer": "anycubic", "slicer_exe": "/x/orca-slicer"})", "anycubic", "Anycubic Slicer Next"},
      {R"({"slicer": "cura"})", nullptr, "your slicer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    stores::Config config = stores::Config::parse(c.config);
    if (c.backend) {
      EXPECT_EQ(backend_for(config).id, c.backend);
    }
    EXPECT_EQ(slicer_display_name(config), c.display_name);
  }
}

// Only the file name decides, without regard to case, and it must match as a whole:
// bambu-studio-helper.exe is no match for bambu.
TEST(Registry, ProgramPathsAreToldApartByTheirFileNames) {
  struct Case {
    const char* exe;
    const char* slicer;
    bool is_program;
  };
  std::vector<Case> cases = {
      {"C:\\Program Files\\Bambu Studio\\BAMBU-STUDIO.EXE", "bambu", true},
      {"C:\\Program Files\\Bambu Studio\\BAMBU-STUDIO.EXE", "creality", false},
      {"C:\\Program Files\\Bambu Studio\\BAMBU-STUDIO.EXE", "cura", false},
      {"C:\\Program Files\\Bambu Studio\\BambuStudio.exe", "bambu", true},
      {"C:\\Program Files\\Prusa3D\\PrusaSlicer\\prusa-slicer-console.exe", "prusa", true},
      {"C:\\Program Files\\Creality\\Creality Print 7.0\\CrealityPrint.exe", "creality", true},
      {"C:\\Program Files\\AnycubicSlicerNext\\AnycubicSlicerNext.exe", "orca", false},
      {"C:\\Program Files\\Bambu Studio\\bambu-studio-helper.exe", "bambu", false},
      {"", "bambu", false},
  };
#ifndef _WIN32
  // Names without .exe, and AppImages whose names carry versions after the slicer's name. The .txt
  // row shows that such a beginning is not enough without the AppImage ending, whose case does not
  // matter.
  const std::vector<Case> linux_cases = {
      {"/usr/bin/prusa-slicer", "prusa", true},
      {"/usr/bin/prusa-slicer", "orca", false},
      {"/opt/OrcaSlicer/bin/orca-slicer", "orca", true},
      {"/usr/bin/AnycubicSlicerNext", "anycubic", true},
      {"/home/ann/Applications/OrcaSlicer_Linux_AppImage_V2.3.0.appimage", "orca", true},
      {"/home/ann/Applications/Bambu_Studio_linux_fedora-v02.00.03.54.AppImage", "bambu", true},
      {"/home/ann/Applications/PrusaSlicer-2.9.2+linux-x64-GTK3.AppImage", "orca", false},
      {"/home/ann/Applications/OrcaSlicer_Linux_notes.txt", "orca", false},
  };
  cases.insert(cases.end(), linux_cases.begin(), linux_cases.end());
#endif
  for (const Case& c : cases) EXPECT_EQ(is_program_of(c.exe, c.slicer), c.is_program) << c.exe << " / " << c.slicer;
}

}  // namespace
}  // namespace tolvane::backends
