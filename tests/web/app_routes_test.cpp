/*
 * Drives the application's routes through a test server, mostly by posting forms and following the
 * redirects they answer with. A typical test saves a configuration, copies a project into a
 * temporary folder, opens it with a post to /open, and then compares the redirect's path and
 * message with what the server now holds: the open session, the saved configuration and the
 * diagnostics log. Those three are the shared state, so the order of requests within a test
 * matters. The texts are compared word for word, so a change of wording in the pages or messages
 * has to be made here too.
 */
#include "web/app_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/local_time.hpp"
#include "project/project_session.hpp"
#include "stores/config_store.hpp"
#include "stores/diagnostics_log.hpp"
#include "support/helper_programs.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "support/test_server.hpp"
#include "text/utf8.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RawResponse;
using testing::Redirect;
using testing::redirect_of;

// Serves both as the expected path and as the test for whether the program is installed, since
// some results depend on what detection finds on the machine.
const std::string DEBIAN_PRUSA = "/usr/bin/prusa-slicer";


// Request bodies here are joined by hand with & and =, so a path has to be encoded first;
// otherwise a space, a quote or an & inside it would change the form.
std::string form_value(std::string_view text) { return urlquote(text); }

// An output stream does not create missing folders, so they are made first. The content hardly
// matters to the callers, which need only that a file of that name exists.
void write_file(const fs::path& path, const std::string& bytes = "program") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class AppRoutes : public ::testing::Test {
 protected:
  // A configuration with the first questions answered, for a Bambu Studio whose preset library is
  // where it belongs (else every project opens with a note that it is missing).
  void configure(stores::Config extra = stores::Config::object()) {
    // The library is looked for beside the program: slicer_exe is bin/bambu-studio, so the presets
    // go under bin/resources. The program file itself is not created.
    for (const char* scope : {"machine", "process", "filament"})
      fs::create_directories(folder_.path() / "bin" / "resources" / "profiles" / "BBL" / scope);
    stores::Config config = {{"slicer", "bambu"},
                            {"slicer_exe", (folder_.path() / "bin" / "bambu-studio").string()},
                            {"projects_dir", (folder_.path() / "projects").string()},
                            {"tour_seen", true}};
    // Entries in extra replace the defaults of the same name and leave the rest: passing slicer
    // and slicer_exe turns this into a PrusaSlicer configuration that still has projects_dir and
    // tour_seen.
    config.update(extra);
    stores::config::save(config);
  }

  // Tests save to, restore and delete projects, so they work on a copy and the shared fixture file
  // stays as it is. The copy lands in the folder that configure() names as projects_dir, which is
  // why the files page can list it.
  fs::path copy_of(const std::string& fixture, const std::string& name) {
    fs::path copy = folder_.path() / "projects" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(testing::project_fixture(fixture), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // GoogleTest builds a new fixture object for each test, so both of these start afresh every
  // time.
  testing::TempAppData app_data_;
  testing::TempFolder folder_;
};

TEST_F(AppRoutes, WithoutAConfigurationEveryPageLeadsToTheSetup) {
  testing::TestServer server(app_routes());
  // The list mixes real pages, a feed, an unknown address and one with a query, because the check
  // for a configuration has to come before the address is looked at any further.
  for (const char* target : {"/", "/files", "/diagnostics", "/project/quality", "/api/slice", "/nowhere", "/tour?first=1"})
    EXPECT_EQ(redirect_of(server.get(target)).path, "/welcome") << target;
  // Until the wizard exists, the welcome addresses lead to the Settings page, which shows.
  EXPECT_EQ(redirect_of(server.get("/welcome")).path, "/setup");
  EXPECT_EQ(redirect_of(server.get("/welcome/2")).path, "/setup");
  RawResponse setup = server.get("/setup");
  EXPECT_EQ(setup.status, 200);
  EXPECT_THAT(setup.body, HasSubstr("<h1>Welcome to Tolvane - one-minute setup</h1>"));
  EXPECT_THAT(setup.body, HasSubstr(">Finish setup</button>"));
  // The style sheet is exempt from the redirect; the setup page would otherwise be shown without
  // its styling.
  EXPECT_EQ(server.get("/static/style.css").status, 200);
}

TEST_F(AppRoutes, SetupWithDebiansPrusaSlicerSavesAndTheHomePageNamesIt) {
  if (!fs::exists(DEBIAN_PRUSA)) GTEST_SKIP() << "prusa-slicer is not installed";
  testing::TestServer server(app_routes());
  fs::path projects = folder_.path() / "new" / "Tolvane Projects";
  // The folder is posted in double quotes, as a path copied from a file manager may be. The quotes
  // must be gone from the saved value, and the folder must have been created along with its
  // missing parent "new".
  Redirect done = redirect_of(server.post(
      "/setup", "slicer=prusa&projects_dir=" + form_value("\"" + projects.string() + "\"") + "&slicer_exe=" +
                    form_value(DEBIAN_PRUSA)));
  EXPECT_EQ(done.path, "/tour");
  EXPECT_EQ(done.msg, "Setup complete. Tolvane is ready to use.");
  stores::Config saved = stores::config::load();
  EXPECT_EQ(saved["slicer"], "prusa");
  EXPECT_EQ(saved["slicer_exe"], DEBIAN_PRUSA);
  EXPECT_EQ(saved["projects_dir"], projects.string());
  // Besides the active path, setup remembers the program under its slicer's name. Switching
  // slicers later relies on this entry.
  EXPECT_EQ(saved["slicer_exes"]["prusa"], DEBIAN_PRUSA);
  EXPECT_TRUE(fs::is_directory(projects));
  RawResponse home = server.get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, HasSubstr("Active slicer: <strong>PrusaSlicer</strong>"));

  // An empty field takes what detection finds in the standard places, and says so.
  Redirect again = redirect_of(
      server.post("/setup", "slicer=prusa&projects_dir=" + form_value(projects.string()) + "&slicer_exe="));
  EXPECT_EQ(again.msg, "Setup complete. Tolvane is ready to use. Tolvane found PrusaSlicer at " + DEBIAN_PRUSA +
                           " by itself.");
}

TEST_F(AppRoutes, SetupProblemsAreSaidInPlainWordsAndNothingIsSaved) {
  // Starts from a valid saved configuration, so that the comparison at the end can tell an
  // untouched file from one that a refused form has overwritten.
  configure({{"slicer", "prusa"}, {"slicer_exe", "/old/prusa-slicer"}});
  const stores::Config before = stores::config::load();
  testing::TestServer server(app_routes());
  fs::path projects = folder_.path() / "projects";
  // This file exists but has the wrong name for PrusaSlicer, which must give a different message
  // from a path where there is no file.
  fs::path not_prusa = folder_.path() / "bin" / "cura";
  // A plain file where a folder is needed: "a-file/inside" cannot be created, which makes the
  // creation of the projects folder fail.
  fs::path blocker = folder_.path() / "a-file";
  write_file(not_prusa);
  write_file(blocker);
  const std::string not_found =
      "The slicer program was not found at that path. Leave the field empty to let Tolvane look in the standard install "
      "places.";
  // The hint is added only when detection finds the program, so the expected text depends on
  // whether this machine has it installed.
  std::string found_it = fs::exists(DEBIAN_PRUSA) ? " Tolvane found it at " + DEBIAN_PRUSA +
                                                        "; paste that, or leave the field empty to use it."
                                                  : "";
  const std::string not_prusa_message =
      "That file is not PrusaSlicer&#x27;s program - its program is called prusa-slicer or prusa-slicer-console." +
      found_it;
  // The text in message is never compared; it only tells the two kinds of case apart, so "x"
  // stands for any non-empty value. The expected wording is in problems, and a case may list
  // several because the form reports its problems together. Apostrophes appear as &#x27; because
  // the page escapes them.
  struct Case {
    std::string slicer;
    std::string projects_dir;
    std::string exe;
    std::string message;  // empty: the folder cannot be made
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"prusa", projects.string(), not_prusa.string(), "x", {not_prusa_message}},
      {"prusa", projects.string(), (folder_.path() / "missing" / "prusa-slicer").string(), "x", {not_found}},
      // A folder named like the program is not the program.
      {"orca", projects.string(), (folder_.path() / "bin").string(), "x", {not_found}},
      {"prusa", "", not_prusa.string(), "x", {"The projects folder is required.", not_prusa_message}},
      {"prusa", (blocker / "inside").string(), not_prusa.string(), "", {}},
      {"cura", projects.string(), not_prusa.string(), "x",
       {"Tolvane has no support for the slicer &#x27;cura&#x27; yet. Only Anycubic Slicer Next and Bambu Studio and "
        "Creality Print and OrcaSlicer and PrusaSlicer are supported so far - pick one on the Settings page."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    // The page comes back as typed, each problem in the summary and at its field; nothing is saved.
    RawResponse answer = server.post("/setup", "slicer=" + c.slicer + "&projects_dir=" + form_value(c.projects_dir) +
                                                   "&slicer_exe=" + form_value(c.exe));
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr("Nothing was saved: "));
    // The pattern allows other attributes between the id and the value, but [^>]* keeps the match
    // inside the same tag.
    EXPECT_THAT(answer.body, ::testing::ContainsRegex("id=\"slicer_exe\"[^>]* value=\"" + c.exe + "\""));
    EXPECT_THAT(answer.body, HasSubstr("id=\"projects_dir\" name=\"projects_dir\" size=\"60\" required value=\"" +
                                       c.projects_dir + "\""));
    // Only the start of this message is compared, not the reason that follows it.
    if (c.message.empty()) {
      EXPECT_THAT(answer.body, HasSubstr("Error: Could not create the projects folder: "));
    } else {
      for (const std::string& problem : c.problems) EXPECT_THAT(answer.body, HasSubstr("Error: " + problem));
    }
  }
  EXPECT_EQ(stores::config::load(), before);
}

TEST_F(AppRoutes, SwitchingSlicersReplacesTheOldSlicersProgramPath) {
  fs::path creality = folder_.path() / "opt" / "Creality Print 7.0" / "CrealityPrint";
  fs::path prusa = folder_.path() / "bin" / "prusa-slicer";
  write_file(creality);
  write_file(prusa);
  // The server is started before the first configuration is saved and keeps running while
  // configure() replaces it, so the routes have to read the configuration at the time of the
  // request.
  testing::TestServer server(app_routes());
  const std::string projects = form_value((folder_.path() / "projects").string());
  // Nothing known for Creality Print: the old path is dropped and the program is not found.
  configure({{"slicer", "prusa"}, {"slicer_exe", prusa.string()}});
  // The form still carries PrusaSlicer's path although the slicer has changed, as happens when
  // only the choice of slicer is altered on the page. That path equals the saved one, so it is
  // treated as left over and not as typed for Creality Print.
  RawResponse unknown =
      server.post("/setup", "slicer=creality&projects_dir=" + projects + "&slicer_exe=" + form_value(prusa.string()));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_THAT(unknown.body, HasSubstr("Error: Tolvane did not find Creality Print in the standard install places. Type "
                                      "the full path of its program."));
  // Nothing typed and nothing found: the same reason, and the field is marked as needed.
  RawResponse empty = server.post("/setup", "slicer=creality&projects_dir=" + projects + "&slicer_exe=");
  EXPECT_THAT(empty.body, HasSubstr("Error: Tolvane did not find Creality Print"));
  EXPECT_THAT(empty.body, HasSubstr("aria-required=\"true\""));
  // With a remembered program it switches to that one and says so.
  configure({{"slicer", "prusa"}, {"slicer_exe", prusa.string()}, {"slicer_exes", {{"creality", creality.string()}}}});
  // The same stale path is posted again, but now slicer_exes holds an entry for creality, and that
  // entry is what ends up in slicer_exe.
  Redirect switched = redirect_of(
      server.post("/setup", "slicer=creality&projects_dir=" + projects + "&slicer_exe=" + form_value(prusa.string())));
  EXPECT_EQ(switched.path, "/");
  EXPECT_EQ(switched.msg, "Setup complete. Tolvane is ready to use. The program path switched to Creality Print at " +
                              creality.string() + ".");
  EXPECT_EQ(stores::config::load()["slicer_exe"], creality.string());
}

TEST_F(AppRoutes, OpeningAProjectFillsTheRecentListAndAnnouncesTheProject) {
  configure();
  testing::TestServer server(app_routes());
  fs::path project = copy_of("session_two_plates.3mf", "two plates.3mf");
  // The path is posted with spaces around it. They must be trimmed before use, as the recent list
  // is later expected to hold the path without them.
  Redirect opened = redirect_of(server.post("/open", "path=" + form_value("  " + project.string() + " ")));
  EXPECT_EQ(opened.path, "/project/quality");
  EXPECT_EQ(opened.msg,
            "Opened two plates.3mf. 2 objects: Part 2, Part 4 Printer: Bambu Lab X1 Carbon 0.4 nozzle Print profile: "
            "0.20mm Standard @BBL X1C Build plate: Textured PEI Plate 2 build plates - see Placement");
  // Stops the test here if nothing is open, because the next line uses the session through this
  // pointer.
  ASSERT_NE(server.state().session.get(), nullptr);
  EXPECT_EQ(server.state().session.get()->slicer_name(), "Bambu Studio");
  stores::Config config = stores::config::load();
  EXPECT_EQ(config["recent"][0], project.string());
  // Opening a project also teaches the configuration the printer and filament names found in it.
  EXPECT_EQ(stores::config::known(config, "known_printers"), std::vector<std::string>{"Bambu Lab X1 Carbon 0.4 nozzle"});
  EXPECT_EQ(stores::config::known(config, "known_filaments"), std::vector<std::string>{"Bambu PLA Basic @BBL X1C"});
  EXPECT_THAT(stores::diagnostics::read_recent(), HasSubstr("Opened two plates.3mf (written by BambuStudio-02.08.02.61, "
                                                           "0 structure note(s))"));
  RawResponse overview = server.get("/project/quality");
  EXPECT_EQ(overview.status, 200);
  EXPECT_THAT(overview.body, HasSubstr("Editing: two plates.3mf"));

  // A file that cannot be opened says why and leaves the open project as it was.
  auto open_before = server.state().session.get();
  // One path does not exist, and the other two are files that are present but have settings that
  // cannot be read. All three must fail in the same way.
  for (const std::string& bad : {(folder_.path() / "gone.3mf").string(), copy_of("settings_list.3mf", "bad.3mf").string(),
                                 copy_of("settings_nested_deep.3mf", "deep.3mf").string()}) {
    Redirect problem = redirect_of(server.post("/open", "path=" + form_value(bad)));
    EXPECT_EQ(problem.path, "/project/review");
    EXPECT_THAT(problem.msg, ::testing::StartsWith("Problem: "));
    // Compares the session itself and not just its path, so closing the project and opening it
    // again would not pass either.
    EXPECT_EQ(server.state().session.get(), open_before);
  }
  EXPECT_EQ(redirect_of(server.post("/open", "path=" + form_value((folder_.path() / "gone.3mf").string()))).msg,
            "Problem: File not found: " + (folder_.path() / "gone.3mf").string());
}

TEST_F(AppRoutes, WithPrusaSlicerChosenAProjectIsReadAsPrusaSlicers) {
  // This test has no skip, unlike the setup one: it only reads projects and never runs the program
  // at this path.
  configure({{"slicer", "prusa"}, {"slicer_exe", "/usr/bin/prusa-slicer"}});
  testing::TestServer server(app_routes());
  struct Case {
    fs::path project;
    std::string msg;
  };
  // The two refusals differ: the first file lacks PrusaSlicer's settings entry and is not taken
  // for its project at all, while the second is recognised but cannot be edited. Neither may leave
  // a session open.
  const std::vector<Case> cases = {
      {copy_of("session_one_plate.3mf", "bambu.3mf"),
       "Problem: This file is missing Metadata/Slic3r_PE.config, so it is not a saved PrusaSlicer project (a plain "
       "3MF model has no settings inside). Open the model in PrusaSlicer, save the project once (Ctrl+S), and try "
       "again."},
      {testing::fixture_path("prusa/cube.3mf"),
       "Problem: Tolvane reads this PrusaSlicer project, but editing and slicing PrusaSlicer projects in Tolvane come "
       "in a later version. Open it in PrusaSlicer meanwhile."},
  };
  for (const Case& c : cases) {
    Redirect answer = redirect_of(server.post("/open", "path=" + form_value(c.project.string())));
    EXPECT_EQ(answer.msg, c.msg) << c.project;
    EXPECT_EQ(server.state().session.get(), nullptr);
  }
}

TEST_F(AppRoutes, AStructureNoteFollowsTheSummaryWhenTheProjectOpens) {
  configure();
  testing::TestServer server(app_routes());
  fs::path project = copy_of("session_h2d_no_map.3mf", "h2d.3mf");
  Redirect opened = redirect_of(server.post("/open", "path=" + form_value(project.string())));
  // Matching the end of the message shows the order: the summary closes with the build plate, and
  // the note comes after it.
  EXPECT_THAT(opened.msg, ::testing::EndsWith(
                              "Build plate: Textured PEI Plate Project note: this dual-nozzle project has no "
                              "filament-to-nozzle map yet. Saving a mapping from the Filaments tab will create it."));
}

TEST_F(AppRoutes, TheNinthProjectOpenedDropsTheOldestFromTheRecentList) {
  configure();
  testing::TestServer server(app_routes());
  std::vector<fs::path> projects;
  // File names count from 1 and the vector from 0, so projects[8] is "project 9.3mf". Nine opens
  // against a limit of eight push out "project 1.3mf", which leaves projects[8] first and
  // projects[1] last.
  for (int i = 1; i <= 9; ++i) {
    projects.push_back(copy_of("session_one_plate.3mf", "project " + std::to_string(i) + ".3mf"));
    ASSERT_EQ(redirect_of(server.post("/open", "path=" + form_value(projects.back().string()))).path, "/project/quality");
  }
  stores::Config config = stores::config::load();
  ASSERT_EQ(config["recent"].size(), 8u);
  EXPECT_EQ(config["recent"][0], projects[8].string());
  EXPECT_EQ(config["recent"][7], projects[1].string());

  // The home page lists them newest first, without one deleted since, and leaves the list alone.
  fs::remove(projects[5]);
  RawResponse home = server.get("/");
  EXPECT_THAT(home.body, HasSubstr("<h2>Recent projects</h2>"));
  EXPECT_LT(home.body.find("project 9.3mf - last saved "), home.body.find("project 8.3mf - last saved "));
  EXPECT_EQ(home.body.find("project 6.3mf"), std::string::npos);
  // The deleted project is only hidden when the page is drawn. Its entry still counts among the
  // eight saved ones.
  EXPECT_EQ(stores::config::load()["recent"].size(), 8u);
}

TEST_F(AppRoutes, TheFilesPageListsProjectsNewestFirstWithoutTheToolsBackups) {
  configure();
  fs::path older = copy_of("session_one_plate.3mf", "older.3mf");
  // The ending is in capitals to show that the files page accepts .3MF as well as .3mf.
  fs::path newer = copy_of("session_one_plate.3mf", "newer.3MF");
  copy_of("session_one_plate.3mf", "newer.pre-edit-backup.3mf");
  write_file(folder_.path() / "projects" / "notes.txt");
  // Both copies are made within moments of each other, so their own times could not be relied on
  // for the order. Moving one back an hour makes it certain.
  fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
  testing::TestServer server(app_routes());
  RawResponse files = server.get("/files");
  EXPECT_EQ(files.status, 200);
  EXPECT_THAT(files.body, HasSubstr("<h2>Projects in " + (folder_.path() / "projects").string() + "</h2>"));
  EXPECT_LT(files.body.find("newer.3MF - saved "), files.body.find("older.3mf - saved "));
  EXPECT_EQ(files.body.find("pre-edit-backup"), std::string::npos);
  EXPECT_EQ(files.body.find("notes.txt"), std::string::npos);

  // A projects folder that does not exist gives the same page as an empty one, not an error.
  configure({{"projects_dir", (folder_.path() / "nowhere").string()}});
  EXPECT_THAT(server.get("/files").body, HasSubstr("<p>No project files found in the projects folder yet.</p>"));
}

// The value of the first hidden field called `name` on a page.
std::string hidden_value(const std::string& page, const std::string& name) {
  // The closing quote after the name keeps "path" from matching "path_bytes". The attributes must
  // stand in exactly this order, and the value is returned as the page holds it, with no HTML
  // escapes undone.
  const std::string start = "name=\"" + name + "\" value=\"";
  std::size_t at = page.find(start);
  if (at == std::string::npos) return "";
  at += start.size();
  // The length runs up to the closing quote. For name="path" value="/a" at the start of a page,
  // the start text is 19 characters long and the quote is at 21, so the two characters "/a" come
  // back.
  return page.substr(at, page.find('"', at) - at);
}

// The form on a page whose button names `label`.
std::string form_of(const std::string& page, const std::string& label) {
  // The > before the label ties the match to text that directly follows a tag, not to the same
  // name inside an attribute.
  std::size_t button = page.find(">" + label);
  if (button == std::string::npos) return "";
  // Searching backwards from the button finds the nearest form opening before it, which is the
  // right one on a page with a form for each file. The result stops short of the button but
  // includes the hidden fields before it.
  std::size_t start = page.rfind("<form", button);
  return page.substr(start, button - start);
}

// A name from an old archive or another computer, in Windows-1252 rather than UTF-8: the pages
// show it readably (a browser would show marks) and the forms bring back its real bytes.
TEST_F(AppRoutes, AFileNameThatIsNotUtf8IsListedReadablyAndOpensByItsBytes) {
  configure();
  // In Windows-1252 the byte E9 is é and 80 is the euro sign, and C4 in the next name is Ä. None
  // of them is valid UTF-8 where it stands here.
  const fs::path cafe = copy_of("session_one_plate.3mf", "caf\xE9 \x80.3mf");
  const fs::path other = copy_of("session_two_plates.3mf", "\xC4pfel.3mf");
  testing::TestServer server(app_routes());
  RawResponse files = server.get("/files");
  EXPECT_TRUE(text::is_valid_utf8(files.body));
  EXPECT_THAT(files.body, HasSubstr(">caf\u00e9 \u20ac.3mf - saved "));
  // What a browser posts back: the fields of the file's form as the page holds them.
  const std::string form = form_of(files.body, "caf\u00e9 \u20ac.3mf");
  // The readable path no longer names the file on disk, so the form needs this second field with
  // the real bytes. If it were empty, the open below would prove nothing about them.
  ASSERT_FALSE(hidden_value(form, "path_bytes").empty());
  Redirect opened = redirect_of(server.post("/open", "path=" + form_value(hidden_value(form, "path")) +
                                                      "&path_bytes=" + form_value(hidden_value(form, "path_bytes"))));
  EXPECT_EQ(opened.path, "/project/quality");
  EXPECT_THAT(opened.msg, ::testing::StartsWith("Opened caf\u00e9 \u20ac.3mf. "));
  ASSERT_NE(server.state().session.get(), nullptr);
  // The session must hold the original bytes, although the message and the editor page show the
  // readable name.
  EXPECT_EQ(server.state().session.get()->path(), cafe);
  EXPECT_THAT(server.get("/project/quality").body, HasSubstr("Editing: caf\u00e9 \u20ac.3mf"));
  // The configuration is JSON text: the path is left out of the recent list rather than spoilt.
  EXPECT_FALSE(stores::config::load().contains("recent"));

  // Through the question about staged changes and back, the other name keeps its bytes too.
  ASSERT_EQ(redirect_of(server.post("/project/setting/layer_height", "layer_height=0.16")).path,
            "/project/setting/layer_height");
  // The change staged just before makes the next open lead to a question instead of replacing the
  // project straight away.
  const std::string apples = form_of(server.get("/files").body, "\u00c4pfel.3mf");
  Redirect asked = redirect_of(server.post("/open", "path=" + form_value(hidden_value(apples, "path")) +
                                                     "&path_bytes=" + form_value(hidden_value(apples, "path_bytes"))));
  ASSERT_EQ(asked.path, "/project/unsaved");
  // The redirect carries the file's details in its query, so the query has to be passed on for the
  // question page to name the file and fill in its own hidden fields.
  RawResponse question = server.get(asked.path + "?" + asked.query);
  EXPECT_THAT(question.body, HasSubstr("Opening \u00c4pfel.3mf would drop it."));
  // Uses the fields from the question page and not those from the files page, so both steps must
  // hand the bytes on. Discarding drops the staged layer height and lets the open go ahead.
  Redirect answered = redirect_of(server.post(
      "/project/unsaved-answer", "then=open&answer=discard&path=" + form_value(hidden_value(question.body, "path")) +
                                     "&path_bytes=" + form_value(hidden_value(question.body, "path_bytes"))));
  EXPECT_EQ(answered.path, "/project/quality");
  EXPECT_EQ(server.state().session.get()->path(), other);
}

TEST_F(AppRoutes, TheDiagnosticsPageShowsTheLogAndEmptiesIt) {
  configure();
  testing::TestServer server(app_routes());
  // The line contains markup characters, to show that the page escapes log text instead of letting
  // the browser read it as tags.
  stores::diagnostics::log("Saved <a> & b");
  RawResponse page = server.get("/diagnostics");
  EXPECT_THAT(page.body, HasSubstr("<pre class=\"diagnostics-log\">"));
  EXPECT_THAT(page.body, HasSubstr("Saved &lt;a&gt; &amp; b"));
  EXPECT_THAT(page.body, HasSubstr("<p>The log lives at: " + stores::diagnostics::log_path().string() + "</p>"));
  Redirect cleared = redirect_of(server.post("/diagnostics/clear", ""));
  EXPECT_EQ(cleared.path, "/diagnostics");
  EXPECT_EQ(cleared.msg, "The diagnostics log is now empty.");
  EXPECT_THAT(server.get("/diagnostics").body, HasSubstr("<p>The log is empty - nothing noteworthy has happened yet.</p>"));
}

TEST_F(AppRoutes, TheSupportDialogKeepsItsScheduleOnTheHomePage) {
  configure();
  using namespace std::chrono;
  // The clock function and the test share this one value, so the test can move the server's time
  // forward by days without waiting.
  auto now = std::make_shared<system_clock::time_point>(system_clock::now());
  std::vector<std::string> opened;
  Effects effects = testing::TestServer::quiet_effects();
  effects.clock = [now] { return *now; };
  // Records the address instead of starting a browser. The list is captured by reference and is
  // declared before the server, so it outlives it.
  effects.open_url = [&opened](const std::string& url) { opened.push_back(url); };
  testing::TestServer server(app_routes(), effects);
  // Each call is a real visit to the home page, and the visit itself can change the saved state:
  // the first one writes first_run, from which the seven days are counted.
  auto dialog_shown = [&] { return server.get("/").body.find("id=\"coffee-dialog\"") != std::string::npos; };
  const system_clock::time_point start = *now;

  EXPECT_FALSE(dialog_shown()) << "not on the first visit";
  EXPECT_TRUE(stores::config::load().contains("first_run"));
  *now = start + days{6};
  EXPECT_FALSE(dialog_shown());
  EXPECT_THAT(server.get("/").body, HasSubstr("Support Tolvane - buy me a coffee, opens your browser"));
  *now = start + days{7} + minutes{1};
  EXPECT_TRUE(dialog_shown());

  Redirect later = redirect_of(server.post("/coffee/later", ""));
  EXPECT_EQ(later.msg, "No problem - Tolvane will ask again in about a month.");
  // The month is counted from the answer and not from the first visit. Here that is start plus 7
  // days and 1 minute, so the dialog stays away 29 days later and is back a minute after 30 days.
  const system_clock::time_point answered = *now;
  *now = answered + days{29};
  EXPECT_FALSE(dialog_shown());
  *now = answered + days{30} + minutes{1};
  EXPECT_TRUE(dialog_shown());

  Redirect coffee = redirect_of(server.post("/coffee/open", ""));
  EXPECT_EQ(coffee.msg, "Opened www.buymeacoffee.com/tolvane in your web browser - thank you!");
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.buymeacoffee.com/tolvane"});
  // The clock has not moved since the dialog was last seen, so it is the click itself that hides
  // it. It then returns after the same 30 days as with "later".
  EXPECT_FALSE(dialog_shown());
  *now += days{30} + minutes{1};
  EXPECT_TRUE(dialog_shown());
}

TEST_F(AppRoutes, FeedsWithNothingToReportAnswerTheirEmptyForms) {
  configure();
  testing::TestServer server(app_routes());
  struct Case {
    const char* target;
    const char* json;
  };
  // The answers are compared as plain text, so the order of keys and the lack of spaces count too.
  const Case cases[] = {
      {"/api/watch", R"({"found":false,"name":null})"},
      {"/api/printer", R"({"ok":false,"error":"No printer address is known."})"},
      {"/api/build", R"({"status":"none"})"},
      {"/api/slice", R"({"status":"none"})"},
      {"/api/toolpath", R"({"error":"Nothing has been sliced yet."})"},
      {"/api/control", R"({"ok":true,"running":false,"done":false,"events":[],"text":""})"},
  };
  for (const Case& c : cases) {
    RawResponse answer = server.get(c.target);
    // Having nothing to report is not treated as a failed request: the status stays 200, and the
    // body alone tells the caller.
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.json) << c.target;
  }
}

TEST_F(AppRoutes, EveryAddressEndsOnAPageWithoutLoops) {
  configure();
  testing::TestServer server(app_routes());
  fs::path project = copy_of("session_two_plates.3mf", "p.3mf");
  // Follows redirects from an address until a page answers, and returns that page's path without
  // its query. It makes at most six requests, so a loop ends in a failure and not in a test that
  // hangs.
  auto final_path = [&](std::string target) {
    for (int hop = 0; hop < 6; ++hop) {
      RawResponse answer = server.get(target);
      if (answer.status != 303) {
        EXPECT_EQ(answer.status, 200) << target;
        return target.substr(0, target.find('?'));
      }
      target = answer.header("location").value_or("");
    }
    // ADD_FAILURE records the problem and carries on, whereas FAIL would return without a value,
    // which this lambda cannot do. The empty string makes the caller's check fail as well, and
    // that one names the address where the walk began.
    ADD_FAILURE() << "redirect loop from " << target;
    return std::string();
  };
  // The same list is walked twice, first with no project open and then with one. It includes an
  // object and pages that do not exist, because those have to end on a page too.
  const char* addresses[] = {"/", "/tour", "/start", "/waiting", "/building", "/open-found", "/files", "/diagnostics",
                             "/printer", "/printer/control", "/limits", "/handoff", "/welcome", "/setup", "/nowhere/at/all",
                             "/project", "/project/quality", "/project/send", "/project/preview", "/project/slicing",
                             "/project/slice-report", "/project/object/2", "/project/object/99",
                             "/project/setting/layer_height", "/project/setting/wall%20loops", "/project/bogus",
                             "/project/placement/extra"};
  // Without a project, every project page leads home.
  for (const char* address : addresses) EXPECT_FALSE(final_path(address).empty()) << address;
  EXPECT_EQ(redirect_of(server.get("/project/quality")).msg, "No project is open. Start a print job or open a project file first.");
  EXPECT_EQ(redirect_of(server.get("/printer")).msg, "Asking the printer directly is not available for Bambu Studio.");

  ASSERT_EQ(redirect_of(server.post("/open", "path=" + form_value(project.string()))).path, "/project/quality");
  for (const char* address : addresses) EXPECT_FALSE(final_path(address).empty()) << address;
  // With a project open, an unknown object or setting is explained in a message. The setting's
  // name appears decoded, with %20 turned back into a space.
  EXPECT_EQ(redirect_of(server.get("/project/object/99")).msg, "No object with id 99.");
  EXPECT_EQ(redirect_of(server.get("/project/setting/wall%20loops")).msg, "No setting named wall loops.");
  EXPECT_EQ(redirect_of(server.get("/project/bogus")).path, "/project/quality");
  EXPECT_EQ(server.get("/project/setting/curr_bed_type").status, 200);

  Redirect closed = redirect_of(server.post("/project/close", ""));
  EXPECT_EQ(closed.path, "/");
  EXPECT_EQ(closed.msg, "Project closed.");
  EXPECT_EQ(server.state().session.get(), nullptr);
}

TEST_F(AppRoutes, SaveRestoreAndReloadAnswerWithTheSessionsLines) {
  configure();
  testing::TestServer server(app_routes());
  fs::path project = copy_of("session_one_plate.3mf", "p.3mf");
  ASSERT_EQ(redirect_of(server.post("/open", "path=" + form_value(project.string()))).path, "/project/quality");
  // The session is kept for the whole test, so the checks further down also show that restoring
  // acts on this same session.
  auto session = server.state().session.get();
  // Staged directly on the session, without the settings form, to give the save exactly one change
  // to write.
  session->stage_setting("curr_bed_type", "Cool Plate");

  Redirect saved = redirect_of(server.post("/project/save", "return_to=%2Fproject%2Fquality"));
  EXPECT_EQ(saved.path, "/project/quality");
  // The backup's name is not known beforehand, so it is read from the session and then used both
  // in the expected message and in the restore. With no backup, at(0) throws and the test fails
  // here.
  std::string backup = session->list_backups().at(0).name;
  EXPECT_EQ(saved.msg, "Saved and verified: 1 change written to p.3mf. The previous version is kept in the backups "
                       "folder as " + backup + " - see the Backups tab.");
  EXPECT_THAT(stores::diagnostics::read_recent(), HasSubstr("Saved p.3mf: Saved and verified: 1 change"));

  Redirect restored = redirect_of(server.post("/project/backups", "backup=" + form_value(backup)));
  EXPECT_EQ(restored.path, "/project/backups");
  EXPECT_THAT(restored.msg, ::testing::StartsWith("Restored the version from " + backup + "."));
  // The backup was taken before Cool Plate was written, so restoring it brings back the plate that
  // the project had at first.
  EXPECT_EQ(session->effective_setting("curr_bed_type"), "Textured PEI Plate");

  // The return address points to another site. It is not followed, and the answer leads to the
  // editor's own quality page.
  Redirect reloaded = redirect_of(server.post("/project/reload", "return_to=https%3A%2F%2Felsewhere"));
  EXPECT_EQ(reloaded.path, "/project/quality");
  EXPECT_EQ(reloaded.msg, "Reloaded p.3mf from disk.");
  EXPECT_THAT(stores::diagnostics::read_recent(), HasSubstr("Reloaded p.3mf after an outside change"));

  // A problem is said on the editor's page, and changes nothing.
  Redirect refused = redirect_of(server.post("/project/backups", "backup=..%2Fp.3mf"));
  EXPECT_EQ(refused.msg, "Problem: That is not one of this project's backups.");
}

TEST_F(AppRoutes, TheTourIsMarkedSeen) {
  // The usual test configuration already has the tour marked as seen, so it is reset here for the
  // change to show.
  configure({{"tour_seen", false}});
  testing::TestServer server(app_routes());
  Redirect done = redirect_of(server.post("/tour/done", ""));
  EXPECT_EQ(done.msg, "Tolvane is ready. Help and tour in the top navigation brings the tour back any time.");
  EXPECT_EQ(stores::config::load()["tour_seen"], true);
}

}  // namespace
}  // namespace tolvane::web
