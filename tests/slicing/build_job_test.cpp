/*
 * Exercises background build jobs from start to finish, with a fake engine program in place of a
 * real slicer. A job runs a step that reports back through the free functions stage() and
 * retarget() and starts the engine through run(); it ends done, failed or cancelled. Gates hold
 * the step at chosen points, so that a cancel or a look at the job falls at a known moment and not
 * by luck of timing. After each ending the tests check which project files remain and, where an
 * engine was started in a job, that no engine process is left.
 */
#include "slicing/build_job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "project_error.hpp"
#include "slicing/running_engines.hpp"
#include "support/engine_processes.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::slicing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::EngineMark;
using testing::read_file;
using testing::write_file;

// The fake engine acting out `scenario` in `folder`.
platform::ProcessOptions fake_engine(const fs::path& folder, const std::string& scenario,
                                     std::vector<std::string> extra_arguments = {}) {
  platform::ProcessOptions options;
  // The program itself is the first argument; any extra arguments follow it.
  options.arguments = {TOLVANE_FAKE_ENGINE};
  options.arguments.insert(options.arguments.end(), extra_arguments.begin(), extra_arguments.end());
  options.working_folder = folder;
  // The scenario travels in an environment variable, which leaves the command line free to look
  // like a real engine call.
  options.environment = {{"TOLVANE_FAKE_ENGINE", scenario}};
  return options;
}

// A gate the build step waits at until the test opens it, so the test decides what has happened
// (a cancel, a look at the stage) at that point of the build. Copies share the gate, and the build
// holds its own copy, so a test that stops early leaves it nothing dangling.
class Gate {
 public:
  // May be called once per gate, copies included: setting a promise a second time throws.
  void open() const { opened_->set_value(); }
  // Returns at once if the gate is already open, so it does not matter which side arrives first.
  void pass() const { passed_.wait(); }

 private:
  std::shared_ptr<std::promise<void>> opened_ = std::make_shared<std::promise<void>>();
  // Must be declared after the promise, since members are initialised in order and this one takes
  // its future from it. The future is shared so that copies of the gate can wait on it.
  std::shared_future<void> passed_ = opened_->get_future().share();
};

// Gives each test its own folder and a build whose ending the test chooses. Two file names are
// kept apart: the user's file at the requested target, which must survive, and the project the
// build makes, which must go unless the build is done.
class BuildJobTest : public ::testing::Test {
 protected:
  // A file of the user's that stands at the name the build was asked for.
  fs::path users_file() const { return folder_.path() / "blind-Benchy.3mf"; }
  // The name the build puts its project at instead.
  fs::path made_file() const { return folder_.path() / "blind-Benchy (2).3mf"; }

  // A build that makes its project, then waits at the gate and ends with `ending`.
  std::shared_ptr<BuildJob> start_build(const Gate& gate, std::function<std::vector<std::string>()> ending) {
    // Written before the job starts, so the requested name is already occupied when the build
    // runs.
    write_file(users_file(), "the user's own project");
    return BuildJob::start(
        [made = made_file(), gate, ending] {
          write_file(made, "the new project");
          // From here on the job treats the new file as its own product. Without this call its
          // target would still be the user's file.
          retarget(made);
          stage("Checking the built project.");
          gate.pass();
          return ending();
        },
        users_file(), "blind-Benchy.stl");
  }

  testing::TempFolder folder_;
};

TEST_F(BuildJobTest, DescribeTellsEachStateInWords) {
  // Two gates split the build into three stretches: before its first stage report, after it, and
  // the finish.
  Gate started, checked;
  auto job = BuildJob::start(
      [started, checked, made = folder_.path() / "blind-Benchy.3mf"] {
        started.pass();
        stage("Checking the built project.");
        checked.pass();
        write_file(made, "new");
        retarget(made);
        return std::vector<std::string>{"Created blind-Benchy.3mf.", "Centred."};
      },
      folder_.path() / "asked.3mf", "blind-Benchy.stl");
  EXPECT_EQ(job->status(), BuildJob::Status::running);
  EXPECT_EQ(job->model_name(), "blind-Benchy.stl");
  // The step is still held at the first gate, so this is the job's initial text.
  EXPECT_EQ(job->stage(), "Starting the slicer's engine.");
  EXPECT_THAT(job->describe(), MatchesRegex("Starting the slicer's engine\\. [0-9]+ seconds? so far\\."));
  started.open();
  // The stage is set on the build's own thread, so the test polls for it instead of reading it
  // once.
  ASSERT_TRUE(testing::eventually([&] { return job->stage() == "Checking the built project."; }));
  EXPECT_THAT(job->describe(), MatchesRegex("Checking the built project\\. [0-9]+ seconds? so far\\."));
  EXPECT_EQ(job->status_name(), "running");
  checked.open();
  ASSERT_TRUE(job->wait(20s));
  EXPECT_EQ(job->status(), BuildJob::Status::done);
  EXPECT_EQ(job->status_name(), "done");
  // The job was asked for "asked.3mf"; the target now follows the step's retarget() call.
  EXPECT_EQ(job->target(), folder_.path() / "blind-Benchy.3mf");
  // The notes are what the step returned.
  EXPECT_EQ(job->notes(), (std::vector<std::string>{"Created blind-Benchy.3mf.", "Centred."}));
  EXPECT_THAT(job->describe(), MatchesRegex("Built blind-Benchy\\.3mf in [0-9]+ seconds?\\."));
  EXPECT_EQ(read_file(folder_.path() / "blind-Benchy.3mf"), "new");
  EXPECT_EQ(job->error(), "");
}

TEST_F(BuildJobTest, EveryEndingButDoneDeletesTheProjectTheBuildMadeAndNothingElse) {
  struct Case {
    const char* what;
    // Whether the job is cancelled while the step waits at the gate, that is, before its ending
    // runs.
    bool cancel;
    std::function<std::vector<std::string>()> ending;
    BuildJob::Status status;
    std::string error;
    std::string describe;
  };
  auto returns = [] { return std::vector<std::string>{"Created it."}; };
  // The return type has to be written out: a lambda that just throws would be deduced as void and
  // would not fit the ending's function type.
  auto refuses = []() -> std::vector<std::string> {
    throw ProjectError("The slicer engine could not build the project. Its own message: no.");
  };
  auto gives_up = []() -> std::vector<std::string> { throw BuildCancelled("Cancelled while the engine was building."); };
  auto breaks = []() -> std::vector<std::string> { throw std::runtime_error("disk on fire"); };
  // An int does not derive from std::exception, so catching that type would miss it.
  auto breaks_oddly = []() -> std::vector<std::string> { throw 42; };
  // A cancel decides the status whatever the step does afterwards, but the message of a real
  // failure is still kept in error(). A step that gives up because of the cancel leaves error()
  // empty.
  const Case cases[] = {
      {"a cancel after the step finished its work", true, returns, BuildJob::Status::cancelled, "",
       "Building was cancelled."},
      {"a cancelled step", true, gives_up, BuildJob::Status::cancelled, "", "Building was cancelled."},
      {"a failure after a cancel", true, refuses, BuildJob::Status::cancelled,
       "The slicer engine could not build the project. Its own message: no.", "Building was cancelled."},
      {"an unexpected error after a cancel", true, breaks, BuildJob::Status::cancelled,
       "An unexpected error stopped the build (disk on fire).", "Building was cancelled."},
      {"a failure in plain words", false, refuses, BuildJob::Status::failed,
       "The slicer engine could not build the project. Its own message: no.",
       "Building failed: The slicer engine could not build the project. Its own message: no."},
      {"an unexpected error", false, breaks, BuildJob::Status::failed,
       "An unexpected error stopped the build (disk on fire).",
       "Building failed: An unexpected error stopped the build (disk on fire)."},
      {"something thrown that is no exception", false, breaks_oddly, BuildJob::Status::failed,
       "An unexpected error stopped the build (an unknown exception).",
       "Building failed: An unexpected error stopped the build (an unknown exception)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate;
    auto job = start_build(gate, c.ending);
    // Waits until the project is on disk, so that its absence at the end proves a deletion. This
    // also depends on the previous round having removed its file, as the folder is shared.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(made_file()); }));
    // Must come before the gate opens; otherwise the step could finish first and the cancel would
    // come too late to count.
    if (c.cancel) job->cancel();
    gate.open();
    ASSERT_TRUE(job->wait(20s));
    EXPECT_EQ(job->status(), c.status);
    EXPECT_EQ(job->cancelled(), c.cancel);
    EXPECT_EQ(job->error(), c.error);
    EXPECT_EQ(job->describe(), c.describe);
    // Holds even for the cancelled step that returned a note: its notes are dropped.
    EXPECT_TRUE(job->notes().empty());
    EXPECT_FALSE(fs::exists(made_file())) << "the project the build made was kept";
    EXPECT_EQ(read_file(users_file()), "the user's own project");
  }
}

TEST_F(BuildJobTest, AFailureBeforeTheBuildMadeItsProjectLeavesTheFileAtTheTargetName) {
  write_file(users_file(), "the user's own project");
  // The step throws without calling retarget(), so the target is still the user's file, and
  // cleaning up by target name alone would delete it.
  auto job = BuildJob::start([]() -> std::vector<std::string> { throw ProjectError("No donor."); }, users_file(),
                             "blind-Benchy.stl");
  ASSERT_TRUE(job->wait(20s));
  EXPECT_EQ(job->status(), BuildJob::Status::failed);
  EXPECT_EQ(read_file(users_file()), "the user's own project");
  // A cancel once the job has ended changes nothing.
  job->cancel();
  EXPECT_EQ(job->status(), BuildJob::Status::failed);
}

TEST_F(BuildJobTest, ACancelBeforeDuringOrAfterTheEngineEndsCancelledWithNoEngineLeft) {
  // Before: the cancel is made ahead of the engine call. During: the engine process is running.
  // After: the engine has ended and the project is written.
  enum class When { before, during, after };
  for (When when : {When::before, When::during, When::after}) {
    SCOPED_TRACE(static_cast<int>(when));
    EngineMark mark;
    Gate before_engine, after_engine;
    write_file(users_file(), "the user's own project");
    auto job = BuildJob::start(
        [before_engine, after_engine, folder = folder_.path(), made = made_file(),
         scenario = when == When::after ? "good" : "long_run"] {
          before_engine.pass();
          stage("The slicer's engine is reading the model and building the project.");
          // The limit of 120 seconds is well above the 30 the test waits, so a long-running engine
          // that ends in time was stopped by the cancel and not by its limit.
          run(fake_engine(folder, scenario), 120s);
          write_file(made, "the new project");
          retarget(made);
          after_engine.pass();
          return std::vector<std::string>{"Created it."};
        },
        users_file(), "blind-Benchy.stl");
    if (when == When::before) job->cancel();
    before_engine.open();
    if (when == When::during) {
      // Waits for a real process, or the cancel could arrive before the engine and repeat the
      // first case.
      ASSERT_TRUE(mark.engine_started());
      job->cancel();
    }
    if (when == When::after) {
      // The project is written after run() returns, so its presence shows that the engine has
      // finished.
      ASSERT_TRUE(testing::eventually([&] { return fs::exists(made_file()); }));
      job->cancel();
    }
    // Opened in each round, so a build that does get this far is not left waiting.
    after_engine.open();
    ASSERT_TRUE(job->wait(30s)) << "the engine was not stopped";
    EXPECT_EQ(job->status(), BuildJob::Status::cancelled);
    EXPECT_EQ(job->describe(), "Building was cancelled.");
    EXPECT_TRUE(mark.engines().empty()) << "an engine is left running";
    EXPECT_FALSE(fs::exists(made_file()));
    EXPECT_EQ(read_file(users_file()), "the user's own project");
  }
}

TEST_F(BuildJobTest, TheProgramsExitEndsARunningBuildCancelled) {
  EngineMark mark;
  auto job = BuildJob::start(
      [folder = folder_.path()] {
        run(fake_engine(folder, "long_run"), 120s);
        return std::vector<std::string>{};
      },
      users_file(), "blind-Benchy.stl");
  ASSERT_TRUE(mark.engine_started());
  // Nobody calls cancel() on the job here, yet an engine stopped this way must give a cancelled
  // job and not a failed one.
  kill_running_engines();
  ASSERT_TRUE(job->wait(30s));
  EXPECT_EQ(job->status(), BuildJob::Status::cancelled);
  EXPECT_TRUE(mark.engines().empty());
}

TEST_F(BuildJobTest, OutsideAJobStageAndRetargetDoNothingAndRunRunsTheEngine) {
  // On the test's own thread there is no job to report to, so both calls must return without
  // effect.
  stage("Checking the built project.");
  retarget(folder_.path() / "nowhere.3mf");

  platform::ProcessOptions options =
      fake_engine(folder_.path(), "good", {"--export-gcode", "--output", "part.gcode"});
  // Needed for the check of the engine's printed text below.
  options.output = platform::ProcessOptions::Output::capture;
  EngineRun done = run(options, 60s);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.command, options.arguments);
  EXPECT_THAT(done.output, HasSubstr("Slicing result exported to part.gcode"));
  EXPECT_TRUE(fs::exists(folder_.path() / "part.gcode"));
  // The engine ran in the folder it was given, with nothing on its standard input.
  const std::string call = read_file(folder_.path() / "fake-engine-call.txt");
  EXPECT_THAT(call, HasSubstr("cwd=" + folder_.path().string() + "\n"));
  EXPECT_THAT(call, HasSubstr("stdin=empty\n"));

  // An engine's own exit code is the builder's to judge.
  EXPECT_EQ(run(fake_engine(folder_.path(), "engine_error", {"--export-gcode"}), 60s).exit_code, 1);
}

TEST_F(BuildJobTest, AnEngineRunningPastItsLimitIsKilledAndToldApart) {
  EngineMark mark;
  // Written as a try block and not EXPECT_THROW because the exception's time limit is checked as
  // well.
  try {
    run(fake_engine(folder_.path(), "long_run"), 1s);
    ADD_FAILURE() << "the engine was not stopped";
  } catch (const EngineTimedOut& timeout) {
    EXPECT_EQ(timeout.time_limit(), 1s);
  }
  EXPECT_TRUE(mark.engines().empty());

  // In a job, the builder's own words for it; without them, the job still tells it.
  auto job = BuildJob::start(
      [folder = folder_.path()] {
        run(fake_engine(folder, "long_run"), 1s);
        return std::vector<std::string>{};
      },
      users_file(), "blind-Benchy.stl");
  ASSERT_TRUE(job->wait(30s));
  EXPECT_EQ(job->status(), BuildJob::Status::failed);
  // The step does not catch the timeout, so it is reported as an unexpected error and the job
  // fails; a timeout is not a cancel. Of the exception's own text just the words "time limit" are
  // required.
  EXPECT_THAT(job->error(), MatchesRegex("An unexpected error stopped the build \\(.*time limit.*\\)\\."));
  EXPECT_TRUE(mark.engines().empty());
}

TEST_F(BuildJobTest, AnEngineThatCannotStartIsToldApart) {
  platform::ProcessOptions options = fake_engine(folder_.path(), "good");
  // Points at a program that does not exist, so the start itself fails. That comes as an
  // exception, whereas an engine that ran and failed gives an exit code.
  options.arguments = {(folder_.path() / "no-engine-here").string()};
  EXPECT_THROW(run(options, 10s), platform::ProcessStartError);
}

}  // namespace
}  // namespace tolvane::slicing
