#include "slicing/donor_merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <sstream>

#include "project/edit_bambu_3mf_tool.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "slicing/build_job.hpp"
#include "support/bambu_file_checker.hpp"
#include "support/engine_processes.hpp"
#include "support/faulty_file_system.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "zip/archive.hpp"
#include "zip/writer.hpp"

namespace tolvane::slicing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::write_file;

// Used both as the printer asked of find_donor and as the exact printer_settings_id expected in a
// built project, so it has to match the donor fixture letter for letter.
constexpr const char* X1C = "Bambu Lab X1 Carbon 0.4 nozzle";

// Sets an environment variable for the test's lifetime and puts the former value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid after the variable changes.
    if (const char* old = std::getenv(name)) former_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set is unset again, while one that was set to an empty string goes
  // back to being empty; the optional keeps the two apart.
  ~ScopedEnv() { former_ ? setenv(name_, former_->c_str(), 1) : unsetenv(name_); }
  // A copy would restore the variable a second time, possibly over a value set in between.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> former_;
};

// Whether `after` is `before` with whole lines taken out and nothing else changed.
bool only_lines_removed(const std::string& before, const std::string& after) {
  // Both texts are read forward once, and each new line uses up old lines until it meets its
  // equal. With old lines a, b, c the new lines a, c pass, but c, a fail: finding c has used up
  // the a. Unchanged text passes too, so a caller that expects a removal must check for a
  // difference itself.
  std::istringstream old_lines(before), new_lines(after);
  std::string old_line, new_line;
  while (std::getline(new_lines, new_line)) {
    bool found = false;
    while (!found && std::getline(old_lines, old_line)) found = old_line == new_line;
    // The old lines ran out, so this line was added, altered or moved.
    if (!found) return false;
  }
  // Old lines still unread at this point count as removed from the end.
  return true;
}

// The system's files, with a look at (or a hand in) every move that never replaces a file.
class WatchedMoves : public testing::FaultyFileSystem {
 public:
  std::function<void(const fs::path& from, const fs::path& to)> before_move;
  void rename_new(const fs::path& from, const fs::path& to) override {
    // An exception from the hook leaves before the real move is tried, so the builder sees it as
    // the move's own failure. With no hook set, moves go straight through.
    if (before_move) before_move(from, to);
    FaultyFileSystem::rename_new(from, to);
  }
};

// A gate the build waits at until the test opens it; copies share it.
class Gate {
 public:
  // May be called once per gate: a second set_value on the same promise throws.
  void open() const { opened_->set_value(); }
  // Returns at once if the gate is already open, so it does not matter which side arrives first.
  // It is const because a lambda's captured copy is const.
  void pass() const { passed_.wait(); }

 private:
  std::shared_ptr<std::promise<void>> opened_ = std::make_shared<std::promise<void>>();
  // Made from opened_, so it must stay declared after it. Copying a gate copies the pointer and
  // the shared future, which is why opening one copy releases waiters on the others.
  std::shared_future<void> passed_ = opened_->get_future().share();
};

class DonorMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_);
    fs::create_directories(projects_);
    fs::create_directories(models_);
    fs::copy_file(testing::project_fixture("donor_one_plate.3mf"), donor_);
    fs::copy_file(testing::project_fixture("blind-Benchy.stl"), model_);
    // The reference for expect_nothing_else_left, taken before any build has run.
    donor_bytes_ = read_file(donor_);
    // The staging folders go where the tests can see them. (Only now: the fixtures are made once
    // per test program in the temporary folder of the first test that asks, and must outlive it.)
    tmpdir_.emplace("TMPDIR", temp_.string());
  }

  // The staging folders left in the temporary folder.
  std::vector<std::string> staging_left() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp_))
      if (entry.path().filename().string().starts_with(STAGING_PREFIX)) left.push_back(entry.path().filename());
    return left;
  }
  std::vector<std::string> projects() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(projects_)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // What every build leaves, whatever its ending: the donor as it was, no staging folder and no
  // engine.
  void expect_nothing_else_left(const testing::EngineMark& mark) const {
    // Compared inside EXPECT_TRUE, so a failure does not print two whole archives. The reference
    // bytes come from SetUp, so a test that rewrites donor_ cannot use this helper as it stands.
    EXPECT_TRUE(read_file(donor_) == donor_bytes_) << "the donor was changed";
    EXPECT_THAT(staging_left(), ::testing::IsEmpty());
    EXPECT_THAT(mark.engines(), ::testing::IsEmpty()) << "an engine is left running";
  }

  // Declared first because the paths below are built from it while the fixture is constructed.
  testing::TempFolder folder_;
  const fs::path temp_ = folder_.path() / "tmp";
  const fs::path projects_ = folder_.path() / "projects";
  const fs::path models_ = folder_.path() / "models";
  const fs::path donor_ = folder_.path() / "donor.3mf";
  const fs::path model_ = models_ / "blind-Benchy.stl";
  std::string donor_bytes_;
  // Declared last and so destroyed first: TMPDIR has its former value back before folder_ goes
  // away.
  std::optional<ScopedEnv> tmpdir_;
};

TEST_F(DonorMergeTest, UniqueTargetNeverNamesAnExistingFile) {
  const BambuProjectBuilder builder;
  write_file(projects_ / "blind-Benchy.3mf", "one");
  write_file(projects_ / "blind-Benchy (2).3mf", "two");
  // Numbering starts at 2: the plain name and "(2)" are both taken, so "(3)" is the first free
  // one.
  EXPECT_EQ(builder.unique_target(projects_, model_), projects_ / "blind-Benchy (3).3mf");
  EXPECT_EQ(builder.unique_target(projects_, models_ / "Gear v2.STEP"), projects_ / "Gear v2.3mf");
  // std::filesystem treats ".stl" as a stem without an extension, so using the stem alone would
  // give ".stl.3mf"; the fallback name is expected instead.
  EXPECT_EQ(builder.unique_target(projects_, models_ / ".stl"), projects_ / "new project.3mf");
  // A link that leads nowhere takes its name too.
  fs::create_symlink(folder_.path() / "gone.3mf", projects_ / "new project.3mf");
  // An empty model path gets the fallback name as well. A plain exists check follows links and
  // would report the dangling one as absent, and so offer a name that is taken.
  EXPECT_EQ(builder.unique_target(projects_, ""), projects_ / "new project (2).3mf");
}

TEST_F(DonorMergeTest, FindDonorSkipsWhatCannotDonateAndTakesTheFirstForThePrinter) {
  const BambuProjectBuilder builder;
  const fs::path missing = folder_.path() / "deleted.3mf";
  const fs::path not_zip = testing::project_fixture("candidate_not_zip.3mf");
  const fs::path no_settings = testing::project_fixture("candidate_no_settings.3mf");
  const fs::path bad_json = testing::project_fixture("candidate_bad_json.3mf");
  const fs::path p1s = testing::project_fixture("candidate_other_printer.3mf");
  const fs::path two_plates = testing::project_fixture("donor_two_plates.3mf");
  // Candidates are tried in the order given. The ones before donor_ are passed over without an
  // exception, and two_plates behind it is not chosen.
  EXPECT_EQ(builder.find_donor({missing, not_zip, no_settings, bad_json, p1s, donor_, two_plates}, X1C), donor_);
  EXPECT_EQ(builder.find_donor({missing, not_zip, no_settings, bad_json, p1s, donor_}, "Bambu Lab P1S 0.4 nozzle"), p1s);
  EXPECT_EQ(builder.find_donor({missing, not_zip, no_settings, bad_json, p1s}, X1C), std::nullopt);
  // A folder in the list is skipped like any other unusable candidate rather than raising an
  // error.
  EXPECT_EQ(builder.find_donor({folder_.path()}, X1C), std::nullopt);
  EXPECT_EQ(builder.find_donor({}, X1C), std::nullopt);
  // Only the archive's directory and its settings are read: a model entry that fails its checksum
  // does not stop a project from donating.
  const fs::path damaged_model = testing::project_fixture("broken_crc.3mf");
  EXPECT_EQ(builder.find_donor({damaged_model}, X1C), damaged_model);
}

TEST_F(DonorMergeTest, TheMergeCommandIsExactlyTheEnginesForm) {
  // ElementsAre fixes the number and order of the arguments: options first, then the donor, then
  // the models. Paths with spaces stay single, unquoted arguments. The export name is relative, so
  // the file lands in the folder the engine runs in.
  EXPECT_THAT(build_merge_command("/opt/bambu-studio/bambu-studio", "/home/a/Projects/donor v2.3mf",
                                  {"/home/a/blind-Benchy.stl", "/home/a/part 2.step"}, "new-project.3mf"),
              ElementsAre("/opt/bambu-studio/bambu-studio", "--allow-newer-file", "--arrange", "1", "--export-3mf",
                          "new-project.3mf", "/home/a/Projects/donor v2.3mf", "/home/a/blind-Benchy.stl",
                          "/home/a/part 2.step"));
}

TEST_F(DonorMergeTest, RemoveObjectsTakesTheirMeshesAlongButKeepsEverythingElse) {
  struct Case {
    const char* fixture;
    std::vector<std::string> ids;
    std::vector<std::string> gone_entries;
    std::vector<std::string> rewritten;  // entries whose text loses lines
  };
  const std::string model = "3D/3dmodel.model", settings = "Metadata/model_settings.config",
                    rels = "3D/_rels/3dmodel.model.rels";
  // In the first case both objects own their mesh files, so two entries go and the relationships
  // lose lines too. In the second the mesh stays in use, so no entry goes and the relationships
  // must stay byte for byte the same.
  const Case cases[] = {
      {"ops_four_plates.3mf", {"2", "6"}, {"3D/Objects/object_1.model", "3D/Objects/object_3.model"},
       {model, settings, rels}},
      // Object 4 still uses the mesh file object 2 used.
      {"ops_shared_sub_file.3mf", {"2"}, {}, {model, settings}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path project = folder_.path() / c.fixture;
    // remove_objects rewrites the archive in place, so it is given a copy and the shared fixture
    // stays as it was.
    fs::copy_file(testing::project_fixture(c.fixture), project, fs::copy_options::overwrite_existing);
    const zip::ZipEntries before = zip::read_zip_file(project);
    remove_objects(project, c.ids);
    const zip::ZipEntries after = zip::read_zip_file(project);

    std::vector<std::string> expected_names;
    for (const std::string& name : before.names())
      if (std::find(c.gone_entries.begin(), c.gone_entries.end(), name) == c.gone_entries.end())
        expected_names.push_back(name);
    // Compares the sequence, not just the set: the entries that remain must keep their order in
    // the archive.
    EXPECT_EQ(after.names(), expected_names);
    for (const std::string& name : after.names()) {
      SCOPED_TRACE(name);
      const bool rewritten = std::find(c.rewritten.begin(), c.rewritten.end(), name) != c.rewritten.end();
      if (!rewritten) {
        EXPECT_TRUE(after.at(name) == before.at(name)) << "changed";
      } else {
        // Needed beside the next check, which would also accept a text that lost nothing.
        EXPECT_NE(after.at(name), before.at(name));
        EXPECT_TRUE(only_lines_removed(before.at(name), after.at(name))) << after.at(name);
      }
    }
    // The closing quote in each pattern keeps id 2 from matching an id such as 20. Both files are
    // searched for the object's definition and for references to it, since a leftover reference
    // would point at nothing.
    for (const std::string& id : c.ids) {
      EXPECT_THAT(after.at(model), Not(HasSubstr("<object id=\"" + id + "\"")));
      EXPECT_THAT(after.at(model), Not(HasSubstr("objectid=\"" + id + "\" ")));
      EXPECT_THAT(after.at(settings), Not(HasSubstr("<object id=\"" + id + "\">")));
      EXPECT_THAT(after.at(settings), Not(HasSubstr("key=\"object_id\" value=\"" + id + "\"")));
      EXPECT_THAT(after.at(settings), Not(HasSubstr("object_id=\"" + id + "\" ")));
    }
    for (const std::string& gone : c.gone_entries) EXPECT_THAT(after.at(rels), Not(HasSubstr("/" + gone + "\"")));
    testing::expect_whole_bambu_file(project);
  }
}

TEST_F(DonorMergeTest, RemoveObjectsRefusesAFileItCannotReadAndLeavesIt) {
  const fs::path project = folder_.path() / "notes.3mf";
  write_file(project, "not an archive");
  try {
    remove_objects(project, {"2"});
    ADD_FAILURE() << "no refusal";
  } catch (const ProjectError& error) {
    // Only the start of the message is fixed; the detail after the colon is left open.
    EXPECT_THAT(error.what(), ::testing::StartsWith("Could not read the file as a 3MF archive: "));
  }
  EXPECT_EQ(read_file(project), "not an archive");
}

TEST_F(DonorMergeTest, ABuildMergesTheModelRemovesTheDonorsObjectsAndCentresIt) {
  testing::EngineMark mark;
  write_file(projects_ / "blind-Benchy.3mf", "one");
  write_file(projects_ / "blind-Benchy (2).3mf", "two");
  const BambuProjectBuilder builder;
  const fs::path target = builder.unique_target(projects_, model_);
  // Paths relative to Tolvane's own folder: the engine, which runs in the staging folder, must get
  // them whole.
  const fs::path here = fs::current_path();
  // The leading "." keeps a slash in the engine's path even if the program lies directly in the
  // current folder.
  const project::BuiltProject built =
      builder.create_project((fs::path(".") / fs::relative(TOLVANE_FAKE_ENGINE, here)).string(), fs::relative(donor_, here),
                             {fs::relative(model_, here)}, target);
  EXPECT_EQ(built.target, projects_ / "blind-Benchy (3).3mf");
  // Exactly one note is expected, so this also shows that the arrange had no failure to report.
  EXPECT_THAT(built.notes, ElementsAre("Created blind-Benchy (3).3mf from blind-Benchy.stl with the settings of "
                                       "donor.3mf as the starting point."));
  EXPECT_EQ(read_file(projects_ / "blind-Benchy.3mf"), "one");
  EXPECT_EQ(read_file(projects_ / "blind-Benchy (2).3mf"), "two");
  expect_nothing_else_left(mark);
  testing::expect_whole_bambu_file(built.target);

  const project::ProjectSession session(built.target);
  const std::vector<project::ProjectObject> objects = session.objects();
  // An assertion that stops the test, because the lines below read objects[0].
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_NE(objects[0].id, "2") << "the donor's object is still there";
  // The donor's settings came along.
  EXPECT_EQ(session.effective_setting("printer_settings_id"), X1C);
  // The engine placed the model off-centre; the arrange put it in the middle of the 256 mm plate.
  EXPECT_NEAR(objects[0].x, 128, 1);
  EXPECT_NEAR(objects[0].y, 128, 1);
  // As the archive tool reads it: the mesh is centred on its origin, so the item stands at the
  // plate's centre exactly.
  std::ostringstream out, err;
  ASSERT_EQ(project::edit_bambu_3mf_main({"info", built.target.string()}, out, err), 0) << err.str();
  EXPECT_THAT(out.str(), HasSubstr("  centre position: x 128  y 128  z "));
  EXPECT_EQ(out.str().find("object 2:"), std::string::npos) << out.str();
}

TEST_F(DonorMergeTest, PlatesTheDonorsObjectsLeftEmptyAreNotArrangedAndAnArrangeFailureIsANote) {
  struct Case {
    const char* what;
    std::string donor_fixture;
    std::optional<std::pair<std::string, std::string>> settings_edit;
    bool centre;
    bool centred;
    std::vector<std::string> later_notes;
  };
  // The note expected when centring was asked for but failed. The build itself still succeeds and
  // keeps the project.
  const std::string left = "The model was left where the engine placed it - the Placement tab's Arrange button "
                           "centres it.";
  // The second and third cases both end off-centre, but only the third gets a note: leaving the
  // model alone on request is not reported, failing to arrange it is.
  const Case cases[] = {
      {"a second plate left empty", "donor_two_plates.3mf", std::nullopt, true, true, {}},
      {"no arrange asked for", "donor_one_plate.3mf", std::nullopt, false, false, {}},
      {"a plate size that cannot be read", "donor_one_plate.3mf",
       std::pair<std::string, std::string>{R"("printable_area": ["0x0", "256x0", "256x256", "0x256"])",
                                           R"("printable_area": "everywhere")"},
       true, false, {left}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from the fixture and overwrites donor_, so an edit from one case does not
    // reach the next.
    zip::ZipEntries donor = zip::read_zip_file(testing::project_fixture(c.donor_fixture));
    if (c.settings_edit) {
      std::string text = donor.at("Metadata/project_settings.config");
      // Without this stop, a fixture whose text had changed would make the replace below throw
      // out_of_range instead of failing with a clear message.
      ASSERT_NE(text.find(c.settings_edit->first), std::string::npos);
      text.replace(text.find(c.settings_edit->first), c.settings_edit->first.size(), c.settings_edit->second);
      donor.set("Metadata/project_settings.config", text);
    }
    write_file(donor_, zip::write_zip(donor));
    // Each case has its own target name, so an earlier project cannot take the name and push the
    // next one to a numbered name.
    const fs::path target = projects_ / (std::string(c.what) + ".3mf");
    const project::BuiltProject built = BambuProjectBuilder().create_project(
        TOLVANE_FAKE_ENGINE, donor_, {model_}, target, project::BuildOptions{.centre_on_plate = c.centre});
    ASSERT_EQ(built.target, target);
    // Guards the begin() + 1 below, which is invalid on an empty vector.
    ASSERT_FALSE(built.notes.empty());
    // The first note reports the creation and is skipped; the rest must match exactly, so an
    // unexpected note fails the case too.
    EXPECT_EQ(std::vector<std::string>(built.notes.begin() + 1, built.notes.end()), c.later_notes);
    const std::vector<project::ProjectObject> objects = project::ProjectSession(target).objects();
    ASSERT_EQ(objects.size(), 1u);
    // Both axes must lie within 1 mm of 128: (128.4, 127.7) counts as centred, (128.4, 140) does
    // not.
    const bool centred = std::fabs(objects[0].x - 128) < 1 && std::fabs(objects[0].y - 128) < 1;
    EXPECT_EQ(centred, c.centred) << objects[0].x << ", " << objects[0].y;
  }
}

TEST_F(DonorMergeTest, EveryWayTheMergeFailsIsToldInPlainWordsAndLeavesNothing) {
  struct Case {
    const char* scenario;
    std::string exe;
    std::chrono::milliseconds limit;
    std::string error;
  };
  const std::string try_again = " Try again, or use the guided way further down the Start page.";
  // Shared by two scenarios: a result that is not JSON is reported just like one that was not
  // written at all.
  const std::string unknown = "The slicer engine ended without writing its result file while building the project, "
                              "so the outcome is unknown." + try_again;
  const std::string missing_engine = (folder_.path() / "no-engine-here").string();
  // The long_run limit of 1200 ms is 1.2 s, or 1.2 / 60 = 0.02 minutes, the figure its message
  // must show. A new limit needs a new text. The last case fails before any scenario matters,
  // since its program does not exist.
  const Case cases[] = {
      {"merge_error", TOLVANE_FAKE_ENGINE, 60s,
       "The slicer engine could not build the project. Its own message: Failed to load the model file."},
      {"no_result", TOLVANE_FAKE_ENGINE, 60s, unknown},
      {"not_json", TOLVANE_FAKE_ENGINE, 60s, unknown},
      {"merge_no_project", TOLVANE_FAKE_ENGINE, 60s,
       "The slicer engine reported success but wrote no project file." + try_again},
      {"merge_no_object", TOLVANE_FAKE_ENGINE, 60s,
       "The created project ended up without any object - the model file may not be importable. The engine accepts "
       "STL, STEP and OBJ files."},
      {"long_run", TOLVANE_FAKE_ENGINE, 1200ms,
       "The slicer engine was still building the project after 0.02 minutes and was stopped." + try_again},
      {"good", missing_engine, 60s,
       "The slicer engine could not be started (could not start " + missing_engine +
           ": No such file or directory). Check the slicer path on the Settings page."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    testing::EngineMark mark;
    // The quoted name is the environment variable that selects the scenario; the unquoted macro of
    // the same name is the path of the engine program. The variable is put back at the end of each
    // round.
    ScopedEnv scenario("TOLVANE_FAKE_ENGINE", c.scenario);
    const BambuProjectBuilder builder(BambuProjectBuilder::Limits{.merge_time_limit = c.limit});
    try {
      builder.create_project(c.exe, donor_, {model_}, projects_ / "blind-Benchy.3mf");
      ADD_FAILURE() << "no failure";
    } catch (const ProjectError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    // No project, partial file or backup folder may appear when the merge fails.
    EXPECT_THAT(projects(), ::testing::IsEmpty());
    expect_nothing_else_left(mark);
  }
}

TEST_F(DonorMergeTest, TheMoveNeverReplacesAFileAndCrossesFileSystemsByACopy) {
  struct Case {
    const char* what;
    bool clash;
    bool cross;
  };
  for (const Case c : {Case{"a file took the name", true, false}, Case{"another file system", false, true},
                       Case{"both", true, true}}) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, since a project from the round before would itself take the target's
    // name.
    fs::remove_all(projects_);
    fs::create_directories(projects_);
    const fs::path target = projects_ / "blind-Benchy.3mf";
    // The builder is given a bare pointer to this, so it is declared first and outlives the
    // builder.
    WatchedMoves files;
    // Runs before each move. The clash is made before the error is thrown, so in the "both" case
    // the name is already taken when the builder falls back to copying.
    files.before_move = [&](const fs::path& from, const fs::path& to) {
      // Another program saves a file under the target's name just before the move.
      if (c.clash && to == target && !fs::exists(target)) write_file(target, "saved meanwhile");
      // True for a file one folder below temp_, as in temp_/staging/file, so only moves out of a
      // staging folder fail. A move that starts beside the target still works. EXDEV is the error
      // a rename gives across file systems.
      if (c.cross && from.parent_path().parent_path() == temp_) throw std::system_error(EXDEV, std::generic_category());
    };
    const BambuProjectBuilder builder(BambuProjectBuilder::Limits{.files = &files});
    const project::BuiltProject built = builder.create_project(TOLVANE_FAKE_ENGINE, donor_, {model_}, target);
    const fs::path expected = projects_ / (c.clash ? "blind-Benchy (2).3mf" : "blind-Benchy.3mf");
    EXPECT_EQ(built.target, expected);
    // The note must give the name the project finally got, not the one that was asked for.
    EXPECT_THAT(built.notes.front(), ::testing::StartsWith("Created " + expected.filename().string() + " from "));
    if (c.clash) {
      EXPECT_EQ(read_file(target), "saved meanwhile");
    }
    // Only the project and what the arrange's save keeps beside it; no copy left half-way.
    std::vector<std::string> names = projects();
    // Does nothing if the folder is absent, so the check holds with or without backups.
    std::erase(names, "backups");
    // In sorted order, as projects() returns them: a space sorts before a dot, so the "(2)" name
    // comes first.
    const std::vector<std::string> expected_names =
        c.clash ? std::vector<std::string>{"blind-Benchy (2).3mf", "blind-Benchy.3mf"}
                : std::vector<std::string>{"blind-Benchy.3mf"};
    EXPECT_EQ(names, expected_names);
    testing::expect_whole_bambu_file(built.target);
    EXPECT_THAT(staging_left(), ::testing::IsEmpty());
  }
}

TEST_F(DonorMergeTest, AMoveThatFailsLeavesNothingBehind) {
  WatchedMoves files;
  // Unlike EXDEV, EACCES is expected to end the build with an error. The text "moving" is absent
  // from the expected message, which takes only the system's words for the code.
  files.before_move = [](const fs::path&, const fs::path&) {
    throw std::system_error(EACCES, std::generic_category(), "moving");
  };
  const BambuProjectBuilder builder(BambuProjectBuilder::Limits{.files = &files});
  try {
    builder.create_project(TOLVANE_FAKE_ENGINE, donor_, {model_}, projects_ / "blind-Benchy.3mf");
    ADD_FAILURE() << "no failure";
  } catch (const ProjectError& error) {
    EXPECT_EQ(std::string(error.what()), "The new project could not be put in " + projects_.string() +
                                             " (Permission denied). Check that the folder exists and can be written "
                                             "to, and try again.");
  }
  EXPECT_THAT(projects(), ::testing::IsEmpty());
  EXPECT_THAT(staging_left(), ::testing::IsEmpty());
}

TEST_F(DonorMergeTest, ACancelBeforeDuringOrAfterTheEngineKeepsNothing) {
  enum class When { before, during, after };
  for (When when : {When::before, When::during, When::after}) {
    // The trace shows 0 for before, 1 for during and 2 for after.
    SCOPED_TRACE(static_cast<int>(when));
    testing::EngineMark mark;
    // During needs an engine that is still running when the cancel arrives; the other two use the
    // scenario that succeeds.
    ScopedEnv scenario("TOLVANE_FAKE_ENGINE", when == When::during ? "long_run" : "good");
    Gate started, moved;
    std::promise<void> moving;
    // Taken now because the promise is moved into the hook below, after which moving has no state
    // to give a future.
    std::future<void> reached_move = moving.get_future();
    // The move comes after the engine has ended; the build waits there for the test's cancel.
    auto files = std::make_shared<WatchedMoves>();
    if (when == When::after) {
      // std::function needs a copyable callable and a promise can only be moved, so it is held
      // through a shared pointer. set_value works once, so this hook allows for a single move per
      // build.
      auto told = std::make_shared<std::promise<void>>(std::move(moving));
      files->before_move = [told, moved](const fs::path&, const fs::path&) {
        told->set_value();
        moved.pass();
      };
    }
    // The builder holds only a bare pointer to files. The job's lambda therefore captures both
    // shared pointers, which keeps them alive for the build even if a failed assertion leaves this
    // loop early.
    auto builder = std::make_shared<BambuProjectBuilder>(BambuProjectBuilder::Limits{.files = files.get()});
    const fs::path target = projects_ / "blind-Benchy.3mf";
    auto job = BuildJob::start(
        [started, builder, files, donor = donor_, model = model_, target] {
          started.pass();
          return builder->create_project(TOLVANE_FAKE_ENGINE, donor, {model}, target).notes;
        },
        target, "blind-Benchy.stl");
    // The job is still held at the first gate, so the cancel is in place before create_project is
    // called.
    if (when == When::before) job->cancel();
    // Opened in every case, because a job that was cancelled early may still be waiting at the
    // gate.
    started.open();
    if (when == When::during) {
      // Makes sure the engine is really running; otherwise this would only repeat the case of
      // cancelling beforehand.
      ASSERT_TRUE(mark.engine_started());
      job->cancel();
    }
    if (when == When::after) {
      // Once this is ready the engine has ended and the build is held inside the hook. The cancel
      // must come before moved.open(), or the build could finish first.
      ASSERT_EQ(reached_move.wait_for(60s), std::future_status::ready);
      EXPECT_THAT(mark.engines(), ::testing::IsEmpty());
      job->cancel();
      moved.open();
    }
    // The folders are checked only after the job has ended, since a running build could still be
    // writing or clearing up.
    ASSERT_TRUE(job->wait(60s)) << "the build did not stop";
    EXPECT_EQ(job->status(), BuildJob::Status::cancelled);
    EXPECT_EQ(job->describe(), "Building was cancelled.");
    // In the last case the hook returns normally and the move goes on after the cancel, so the
    // project must not remain even then.
    EXPECT_THAT(projects(), ::testing::IsEmpty());
    expect_nothing_else_left(mark);
  }
}

}  // namespace
}  // namespace tolvane::slicing
