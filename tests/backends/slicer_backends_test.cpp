/*
 * Exercises the backends through real files, a stub library and a running process: which presets
 * they list, what an opened project carries, how PrusaSlicer projects are refused and how a
 * running slicer is noticed. Preset files and the damaged archives are written into temporary
 * folders, so those tests leave nothing for one another. Where folders cannot produce the wanted
 * answer, StubLibrary supplies it, either as the profiles of a local PrusaBackend or directly to
 * build_preset_lists. Backends from get_backend are shared instances and are only read here.
 */
#include "backends/prusa_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "backends/registry.hpp"
#include "platform/process.hpp"
#include "project/bambu_catalog.hpp"
#include "project/project_session.hpp"
#include "support/helper_programs.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "zip/writer.hpp"

namespace tolvane::backends {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_file;
using Names = std::vector<std::string>;

// The files hold no name of their own, so a listed system preset can only have got its name from
// the file name.
void write_presets(const fs::path& scope_folder, const Names& names) {
  for (const std::string& name : names)
    write_file(scope_folder / (name + ".json"), R"({"instantiation": "true"})");
}

// Here the file names say nothing (preset0.json, preset1.json), so the listed name must come from
// inside the JSON. Names are pasted in unescaped and must not contain quotes or backslashes.
void write_user_presets(const fs::path& scope_folder, const Names& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    write_file(scope_folder / ("preset" + std::to_string(i) + ".json"), R"({"name": ")" + names[i] + R"("})");
}

// Each Bambu-format backend reads its own vendor folder and its own user folder, and narrows by
// its own rule.
TEST(SlicerBackends, PresetListsComeFromTheSlicersOwnFoldersNarrowedToThePrinter) {
  struct Case {
    std::string id;
    fs::path vendor;       // under the program's folder
    fs::path user_scopes;  // one account's folder under the slicers' data folder
    // The first two are written as system presets and the third as the user's own.
    Names process;
    std::string printer;
    // The expected list in order. Its first entry is also written as a user preset, to make the
    // duplicate.
    Names kept;
  };
  const Case cases[] = {
      {"bambu", "resources/profiles/BBL", "BambuStudio/user/1234",
       {"0.20mm Standard @BBL H2C", "0.20mm Standard @BBL X1C", "Mine"}, "Bambu Lab H2C 0.4 nozzle",
       {"0.20mm Standard @BBL H2C", "Mine"}},
      {"creality", "resources/profiles/Creality", "Creality/Creality Print/7.0/user/1234",
       {"0.20mm Standard @Creality K1C 0.4 nozzle", "0.20mm Standard @Creality K2 Plus 0.4 nozzle", "Mine"},
       "Creality K2 Plus 0.4 nozzle", {"0.20mm Standard @Creality K2 Plus 0.4 nozzle", "Mine"}},
      {"orca", "resources/profiles/BBL", "OrcaSlicer/user/default",
       {"0.20mm Standard @BBL H2C", "0.20mm Standard @BBL X1C", "Mine"}, "Bambu Lab X1 Carbon 0.4 nozzle",
       {"0.20mm Standard @BBL X1C", "Mine"}},
      {"anycubic", "resources/profiles/Anycubic", "AnycubicSlicerNext/user/default",
       {"0.20mm Standard @Anycubic Kobra 3 0.4 nozzle", "0.20mm Standard @Anycubic Kobra S1 0.4 nozzle", "Mine"},
       "Anycubic Kobra 3 0.4 nozzle", {"0.20mm Standard @Anycubic Kobra 3 0.4 nozzle", "Mine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Made anew for each case, so that the presets of one slicer cannot turn up in the list of the
    // next.
    testing::TempAppData app_data;
    testing::TempFolder install;
    const fs::path data = app_data.tolvane_folder().parent_path();
    // An empty file is enough, as the vendor folder is found from where the program lies and the
    // program is not run.
    const fs::path exe = install.path() / "program";
    write_file(exe, "");
    write_presets(install.path() / c.vendor / "process", {c.process[0], c.process[1]});
    write_presets(install.path() / c.vendor / "machine", {"Printer A", "Printer B"});
    // The user's copy of a system preset is listed once, at the system preset's place.
    write_user_presets(data / c.user_scopes / "process", {c.process[2], c.kept[0]});
    write_user_presets(data / c.user_scopes / "machine", {"My printer"});

    // For bambu the folders hold H2C and X1C from the system, then Mine and a second H2C from the
    // user. The H2C printer drops X1C, the second H2C is merged into the first, and H2C and Mine
    // remain.
    PresetLists lists = get_backend(c.id).preset_lists(exe.string(), c.printer);
    EXPECT_EQ(lists.process, c.kept);
    // No filament folder was written, and a missing folder gives an empty list instead of an
    // error.
    EXPECT_THAT(lists.filament, ElementsAre());
    // Printers are not narrowed by the chosen printer: all three stay, the system's before the
    // user's.
    EXPECT_THAT(lists.machine, ElementsAre("Printer A", "Printer B", "My printer"));
  }
}

// A library whose answers the test sets, for what no folder layout can show.
class StubLibrary : public project::PresetLibrary {
 public:
  // Keyed by scope, such as "process" or "machine"; the printers below are keyed by preset name.
  std::map<std::string, Names> system, user;
  std::map<std::string, project::ResolvedPreset> printers;
  // Makes only list_presets throw. User presets and printers still answer, so a test can tell what
  // survives a broken vendor bundle.
  bool fails = false;

  std::optional<fs::path> library_root(const std::string&) const override { return std::nullopt; }
  std::optional<fs::path> user_library_root() const override { return std::nullopt; }
  Names list_presets(const std::string&, std::string_view scope) const override {
    if (fails) throw project::ProfileError("The vendor bundle cannot be read.");
    return find(system, scope);
  }
  Names list_user_presets(std::string_view scope) const override { return find(user, scope); }
  project::ResolvedPreset resolve_preset(const std::string&, std::string_view, std::string_view name) const override {
    auto found = printers.find(std::string(name));
    // A name that was not set throws, which is how a test gets a printer that cannot be resolved.
    if (found == printers.end()) throw project::ProfileError("No machine preset named " + std::string(name) + ".");
    return found->second;
  }
  std::string scope_of(const std::string&, std::string_view) const override { return "process"; }

 private:
  // A scope that was not set gives an empty list, so a test fills in only the scopes it needs.
  static Names find(const std::map<std::string, Names>& lists, std::string_view scope) {
    auto found = lists.find(std::string(scope));
    return found == lists.end() ? Names{} : found->second;
  }
};

TEST(SlicerBackends, PrusaSlicerNarrowsByItsPrinterModelAndNeverFails) {
  // A backend of the test's own, because its profiles are replaced below and the registry's
  // instance is shared with the other tests.
  PrusaBackend prusa;
  // Runs only where this bundle is installed. The counts below belong to its contents and change
  // with them.
  if (fs::exists("/usr/share/PrusaSlicer/profiles/PrusaResearch.ini")) {
    // Debian's shipped bundle, with no user presets: a printer it does not know narrows nothing.
    testing::TempAppData app_data;
    PresetLists debian = prusa.preset_lists("/usr/bin/prusa-slicer", "Original Prusa CORE One HF0.4 nozzle");
    EXPECT_EQ(debian.machine.size(), 55u);
    EXPECT_EQ(debian.process.size(), 81u);
  }

  // The test keeps its own pointer, so that it can still change the library after the backend has
  // taken it.
  auto library = std::make_shared<StubLibrary>();
  library->system["process"] = {"0.20mm SPEED @COREONE HF0.4", "0.20mm SPEED @COREONE HF0.6",
                                "0.20mm SPEED @MK4S HF0.4"};
  library->system["machine"] = {"Original Prusa CORE One HF0.4 nozzle", "Original Prusa MK4S HF0.4 nozzle"};
  library->user["process"] = {"0.20mm SPEED @COREONE HF0.6", "My speed"};
  library->printers["Original Prusa CORE One HF0.4 nozzle"] =
      project::ResolvedPreset::parse(R"({"printer_model": "COREONE", "printer_variant": "HF0.4"})");
  prusa.profiles = library;

  // The printer resolves to model COREONE, which drops the MK4S preset. The HF0.6 preset stays
  // although the printer's variant is HF0.4, since the model alone narrows. The user's copy of it
  // is merged, and "My speed" names no model and is kept.
  PresetLists lists = prusa.preset_lists("", "Original Prusa CORE One HF0.4 nozzle");
  EXPECT_THAT(lists.process, ElementsAre("0.20mm SPEED @COREONE HF0.4", "0.20mm SPEED @COREONE HF0.6", "My speed"));
  EXPECT_EQ(lists.machine, library->system["machine"]);
  // A printer the library cannot resolve narrows nothing.
  EXPECT_EQ(prusa.preset_lists("", "Someone's printer").process.size(), 4u);
  // A library that cannot list leaves the user's own presets.
  library->fails = true;
  // The same call as before now gives another answer, so the lists are asked for afresh each time.
  // Machine is empty because the user has no printers in the stub.
  lists = prusa.preset_lists("", "Original Prusa CORE One HF0.4 nozzle");
  EXPECT_THAT(lists.process, ElementsAre("0.20mm SPEED @COREONE HF0.6", "My speed"));
  EXPECT_THAT(lists.machine, ElementsAre());
}

// The opposite of PrusaSlicer's rule above: the library's exception is passed on and not turned
// into a shorter list.
TEST(SlicerBackends, TheBambuFamilysLibraryErrorsReachTheCaller) {
  StubLibrary library;
  library.fails = true;
  EXPECT_THROW(build_preset_lists(library, "", nullptr, false), project::ProfileError);
}

TEST(SlicerBackends, OpenedProjectsCarryTheBackendsParts) {
  const fs::path project = testing::project_fixture("two_objects.3mf");
  for (const std::string& id : supported_ids()) {
    if (id == "prusa") continue;  // its own format; refused below
    SCOPED_TRACE(id);
    const SlicerBackend& backend = get_backend(id);
    // The program path does not exist, which shows that opening a project only records it.
    std::shared_ptr<project::ProjectSession> session = backend.open_project(project, "/nowhere/slicer");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->path(), project);
    EXPECT_EQ(session->slicer_exe(), "/nowhere/slicer");
    // The session must point at the backend's own parts, so these two checks compare addresses.
    EXPECT_EQ(session->presets(), backend.profiles.get());
    EXPECT_EQ(session->compat(), backend.compat.get());
    EXPECT_EQ(session->slicer_name(), backend.display_name);
    EXPECT_EQ(&session->catalog(), backend.catalog ? backend.catalog : &project::bambu_catalog());
  }
}

// Until PrusaSlicer projects open for editing, each file hears why it does not open, in
// PrusaSlicer's terms and never as a Bambu Studio project.
TEST(SlicerBackends, PrusaSlicerProjectsAreReadAndRefusedInItsOwnWords) {
  testing::TempFolder folder;
  const fs::path not_zip = folder.path() / "not a zip.3mf";
  testing::write_file(not_zip, "hello");
  const fs::path no_settings = folder.path() / "no settings.3mf";
  // The three entries are all present, so the file passes as a PrusaSlicer project, but the config
  // has only a comment and a blank line and yields no settings.
  testing::write_file(no_settings, zip::write_zip(std::vector<zip::EntryView>{
                                       {"3D/3dmodel.model", "<model/>"},
                                       {"Metadata/Slic3r_PE.config", "; generated by PrusaSlicer 2.5.0\n\n"},
                                       {"Metadata/Slic3r_PE_model.config", "<config/>"}}));
  const fs::path not_utf8 = folder.path() / "not utf8.3mf";
  // The position in the expected message counts from zero: "; a = " takes bytes 0 to 5, so the bad
  // byte 0xFF is at 6.
  testing::write_file(not_utf8, zip::write_zip(std::vector<zip::EntryView>{
                                    {"3D/3dmodel.model", "<model/>"},
                                    {"Metadata/Slic3r_PE.config", "; a = \xff\n"},
                                    {"Metadata/Slic3r_PE_model.config", "<config/>"}}));
  struct Case {
    fs::path project;
    // Only the beginning is compared, as some messages go on with details that are not pinned
    // here.
    std::string starts;
  };
  // The first project is sound and is refused only because editing is not offered yet. The others
  // fail at the archive, the missing entry, the empty settings and the text encoding.
  const std::vector<Case> cases = {
      {testing::fixture_path("prusa/cube.3mf"),
       "Tolvane reads this PrusaSlicer project, but editing and slicing PrusaSlicer projects in Tolvane come in a later "
       "version. Open it in PrusaSlicer meanwhile."},
      {testing::project_fixture("two_objects.3mf"),
       "This file is missing Metadata/Slic3r_PE.config, so it is not a saved PrusaSlicer project (a plain 3MF model "
       "has no settings inside). Open the model in PrusaSlicer, save the project once (Ctrl+S), and try again."},
      {not_zip, "Could not read the file as a 3MF archive: "},
      {no_settings, "The settings entry of this project holds no settings, so this is not a normal PrusaSlicer "
                    "project."},
      {not_utf8, "A text entry inside this project is damaged (not valid UTF-8: byte 0xFF at position 6 of "
                 "Metadata/Slic3r_PE.config). Open the model in PrusaSlicer"},
  };
  for (const Case& c : cases) {
    try {
      get_backend("prusa").open_project(c.project, "");
      ADD_FAILURE() << c.project << " opened";
    } catch (const ProjectError& error) {
      EXPECT_THAT(error.what(), ::testing::StartsWith(c.starts)) << c.project;
      EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("Bambu")));
    }
  }
}

#ifndef _WIN32
// A copy of sleep under the slicer's name stands in for the slicer, as only the file name matters.
TEST(SlicerBackends, ARunningWindowProgramIsSeenByItsFileName) {
  testing::TempFolder folder;
  const fs::path program = folder.path() / "orca-slicer";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  platform::ProcessOptions options;
  // Sixty seconds leave ample time for the checks and let the child end by itself if the test dies
  // before killing it.
  options.arguments = {program.string(), "60"};
  auto child = platform::ChildProcess::start(options);

  const SlicerBackend& orca = get_backend("orca");
  // These are EXPECT checks, so a failure still reaches the kill below and leaves no child behind.
  EXPECT_TRUE(orca.slicer_running(program.string()));
  EXPECT_TRUE(orca.slicer_running(""));  // the default program name
  // This AppImage is not what runs. Its name belongs to OrcaSlicer, so the running orca-slicer
  // counts for it too, while the unrelated program name below finds nothing.
  EXPECT_TRUE(orca.slicer_running("/home/ann/Applications/OrcaSlicer_Linux_AppImage_V2.3.0.AppImage"));
  EXPECT_FALSE(orca.slicer_running("/opt/elsewhere/another-program"));
  EXPECT_FALSE(get_backend("anycubic").slicer_running(""));

  child->kill();
  // Killing only sends the signal. Without waiting, the child could still be in the process list
  // when the last check looks.
  child->wait();
  EXPECT_FALSE(orca.slicer_running(program.string()));
}
#endif

}  // namespace
}  // namespace tolvane::backends
