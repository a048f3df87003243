/*
 * Runs slice jobs against a fake engine and checks how each ends: its status, its words, its
 * report and its run folder. The fixture's slice() names a scenario in an environment variable,
 * starts the job and counts the finish callback; the test then waits before it reads the outcome,
 * which is settled only once the run has ended. The variable belongs to the whole process, so it
 * is set before a start and cleared after the test. The remaining tests call pruning, duration
 * wording and result parsing directly, without an engine.
 */
#include "slicing/slice_job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "support/temp_folder.hpp"

namespace tolvane::slicing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that cannot be opened reads as empty text, so a log that was not written shows up as a
// failed comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SliceJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name is deliberate: it shows whether the path stays one argument on its way
    // to the engine.
    project_ = folder_.path() / "bracket v2.3mf";
    // The unnamed stream closes at the end of this statement, so the text is on disk before a job
    // starts.
    std::ofstream(project_) << "a saved project";
  }
  void TearDown() override { unsetenv("TOLVANE_FAKE_ENGINE"); }

  // The callback holds `this`, so a test must wait for its job before the fixture goes away.
  std::shared_ptr<SliceJob> slice(const std::string& scenario, int plate = 0, std::chrono::seconds limit = 60s) {
    setenv("TOLVANE_FAKE_ENGINE", scenario.c_str(), 1);
    auto job = SliceJob::start(TOLVANE_FAKE_ENGINE, project_, plate, [this](const SliceJob&) { ++finished_; }, limit);
    return job;
  }

  testing::TempFolder folder_;
  fs::path project_;
  // Atomic because the callback may run on another thread than the test's.
  std::atomic<int> finished_ = 0;
};

TEST_F(SliceJobTest, AGoodRunIsReadBackIntoTheReport) {
  auto job = slice("good", 2);
  ASSERT_TRUE(job->wait(30s));
  EXPECT_EQ(job->status(), SliceJob::Status::done);
  // Read straight after wait(), so the callback must have run, exactly once, by the time wait()
  // returns.
  EXPECT_EQ(finished_, 1);
  SliceReport report = job->report();
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.return_code, 0);
  ASSERT_EQ(report.plates.size(), 2u);
  EXPECT_DOUBLE_EQ(report.total_time_s, 4325.4);
  EXPECT_DOUBLE_EQ(report.total_grams, 16.84);
  EXPECT_EQ(report.warnings, std::vector<std::string>{"Plate 2: Floating regions were found."});
  // Under a second is dropped; equal times keep the file's order.
  using Feature = std::pair<std::string, double>;
  // Inner wall and Sparse infill both take 900 seconds, so only their order in the file can decide
  // between them.
  EXPECT_EQ(report.plates[0].features,
            (std::vector<Feature>{{"Outer wall", 1200.5}, {"Inner wall", 900}, {"Sparse infill", 900}}));
  // An object without a name is shown by its id, as "object 4".
  EXPECT_EQ(report.plates[0].objects, (std::vector<std::string>{"Bracket", "object 4"}));
  EXPECT_EQ(report.out_dir, job->out_dir().string());
  EXPECT_EQ(job->output_file(), job->out_dir() / "bracket v2.gcode.3mf");
  EXPECT_THAT(job->describe(), ::testing::MatchesRegex("Slicing finished after [0-9]+ seconds\\."));

  // The run folder: "sliced/{stamp} {stem}", the log's first line the exact command.
  EXPECT_EQ(job->out_dir().parent_path(), folder_.path() / "sliced");
  EXPECT_THAT(job->out_dir().filename().string(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{2} bracket v2"));
  // The log joins the arguments with spaces and adds no quotes, although two of them contain a
  // space.
  const std::string command = std::string(TOLVANE_FAKE_ENGINE) + " --slice 2 --export-3mf bracket v2.gcode.3mf " +
                              project_.string() + "\r\n\r\n";
  EXPECT_THAT(read(job->out_dir() / "cli-output.txt"), StartsWith(command));
  const std::string call = read(job->out_dir() / "fake-engine-call.txt");
  // The fake engine writes down each argument on a line of its own, which proves what the log line
  // cannot: "bracket v2.gcode.3mf" arrived as one argument.
  EXPECT_THAT(call, HasSubstr("arg=--slice\narg=2\narg=--export-3mf\narg=bracket v2.gcode.3mf\narg=" + project_.string() + "\n"));
  EXPECT_THAT(call, HasSubstr("cwd=" + job->out_dir().string() + "\n"));
  // An engine that asks for input finds the end of it at once and cannot hang waiting for an
  // answer.
  EXPECT_THAT(call, HasSubstr("stdin=empty\n"));
}

TEST_F(SliceJobTest, EveryWayARunFailsEndsAsAStatusWithPlainWords) {
  struct Case {
    const char* scenario;
    std::string describe_starts;
    std::string problem_or_error;
  };
  // A result file that is not JSON is described just like an absent one. Its last member is empty,
  // and as any text starts with an empty text, only the description is really checked for that
  // case.
  const Case cases[] = {
      {"engine_error", "Slicing failed: Nothing to be sliced: no object is on a plate.",
       "Nothing to be sliced: no object is on a plate."},
      {"no_result", "Slicing failed: The slicer engine ended without writing its result file",
       "The slicer engine ended without writing its result file, so the outcome is unknown. Its captured output is in "},
      {"not_json", "Slicing failed: The slicer engine ended without writing its result file", ""},
      {"no_printable", "Slicing failed: The engine reported success but the printable file is missing",
       "The engine reported success but the printable file is missing from the output folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto job = slice(c.scenario);
    ASSERT_TRUE(job->wait(30s));
    EXPECT_EQ(job->status(), SliceJob::Status::failed);
    EXPECT_FALSE(job->report().ok);
    EXPECT_THAT(job->describe(), StartsWith(c.describe_starts));
    SliceReport report = job->report();
    // The engine's own error comes first; `problem` is read only when the engine gave none.
    EXPECT_THAT(report.error_string.empty() ? report.problem : report.error_string, StartsWith(c.problem_or_error));
  }
  // The scenario is a good one, so the program that does not exist is the sole reason to fail.
  // start() still gives back a job, and the failure arrives as its status.
  setenv("TOLVANE_FAKE_ENGINE", "good", 1);
  auto missing = SliceJob::start((folder_.path() / "no-engine-here").string(), project_);
  ASSERT_TRUE(missing->wait(30s));
  EXPECT_EQ(missing->status(), SliceJob::Status::failed);
  EXPECT_THAT(missing->report().problem, StartsWith("The slicer engine could not be started ("));
  EXPECT_THAT(missing->report().problem, ::testing::EndsWith("). Check the slicer path on the Settings page."));
}

TEST_F(SliceJobTest, CancelStopsTheEngineEvenBeforeItStarted) {
  auto running = slice("long_run");
  // Gives the engine time to be running, so this cancel meets a live process; the one further down
  // comes with no pause at all.
  std::this_thread::sleep_for(300ms);
  running->cancel();
  ASSERT_TRUE(running->wait(10s)) << "the engine was not stopped";
  EXPECT_EQ(running->status(), SliceJob::Status::cancelled);
  EXPECT_EQ(running->describe(), "Slicing was cancelled.");
  EXPECT_EQ(running->report().problem, "Cancelled before the slicer finished.");

  // A cancel straight after the start: the engine is never left running.
  auto early = slice("long_run");
  early->cancel();
  ASSERT_TRUE(early->wait(10s));
  EXPECT_EQ(early->status(), SliceJob::Status::cancelled);
}

TEST_F(SliceJobTest, ARunPastItsTimeLimitIsStopped) {
  // The job's own limit is 1 second, while the test waits up to 20, so it is the limit that ends
  // the run and not the test giving up.
  auto job = slice("long_run", 0, 1s);
  ASSERT_TRUE(job->wait(20s));
  EXPECT_EQ(job->status(), SliceJob::Status::timeout);
  EXPECT_THAT(job->report().problem, StartsWith("The slicer did not finish within "));
  EXPECT_THAT(job->describe(), StartsWith("Slicing gave up after "));
}

TEST_F(SliceJobTest, AFloodOfOutputGoesToTheLogNotToMemory) {
  auto job = slice("flood");
  ASSERT_TRUE(job->wait(60s));
  EXPECT_EQ(job->status(), SliceJob::Status::done);
  // More than 52,428,800 bytes must have reached the log, so the output is neither dropped nor cut
  // short.
  EXPECT_GT(fs::file_size(job->out_dir() / "cli-output.txt"), 50u * 1024 * 1024);
}

TEST_F(SliceJobTest, TwoSlicesInOneSecondGetFoldersOfTheirOwn) {
  auto first = slice("good");
  // Started before the first is waited for, so both normally fall in the same second. Folder names
  // are stamped to the second and would then be equal, unless start() makes them differ.
  auto second = slice("good");
  ASSERT_TRUE(first->wait(30s));
  ASSERT_TRUE(second->wait(30s));
  EXPECT_NE(first->out_dir(), second->out_dir());
  EXPECT_EQ(first->status(), SliceJob::Status::done);
  EXPECT_EQ(second->status(), SliceJob::Status::done);
}

TEST_F(SliceJobTest, PruningKeepsTheNewestTenRunFoldersAndNothingElseGoes) {
  const fs::path sliced = folder_.path() / "sliced";
  // Days 10 to 20 make eleven folders, one over the ten that are kept, so just the oldest has to
  // go. They end in "other", not in this project's name: the runs of all projects in the folder
  // count together.
  for (int i = 10; i <= 20; ++i) fs::create_directories(sliced / ("2025-03-" + std::to_string(i) + " 09.05.00 other"));
  fs::create_directories(sliced / "my notes");
  // Its stamp is older than that of any folder here, so it would be the first to go if pruning
  // looked at names alone; being a file, it stays.
  std::ofstream(sliced / "2025-01-01 00.00.00 a file.txt") << "mine";
  prune_runs(project_);
  EXPECT_FALSE(fs::exists(sliced / "2025-03-10 09.05.00 other"));
  EXPECT_TRUE(fs::exists(sliced / "2025-03-11 09.05.00 other"));
  EXPECT_TRUE(fs::exists(sliced / "my notes"));
  EXPECT_TRUE(fs::exists(sliced / "2025-01-01 00.00.00 a file.txt"));
}

TEST(FriendlyDuration, SpeaksInWordsAndRoundsHalvesToEven) {
  struct Case {
    double seconds;
    const char* words;
  };
  // Halves go to the even number: 150 seconds are 2.5 minutes and become 2, while 210 are 3.5 and
  // become 4. Rounding comes before the split into hours, so 3570 seconds, 59.5 minutes, become 60
  // and read "1 hour".
  const Case cases[] = {{1, "1 second"},     {59, "59 seconds"},   {60, "1 minute"},
                        {150, "2 minutes"},  {210, "4 minutes"},   {3570, "1 hour"},
                        {3600, "1 hour"},    {9862, "2 hours 44 minutes"}, {7260, "2 hours 1 minute"},
                        {0.5, "0 seconds"}, {1.5, "2 seconds"}};
  for (const Case& c : cases) EXPECT_EQ(friendly_duration(c.seconds), c.words) << c.seconds;
  EXPECT_EQ(friendly_duration(std::nan("")), "");
}

TEST(ParseResult, MissingMembersAreReadAsNothing) {
  // The number 3 as an id is turned into text, a filament without an amount counts as 0, and an
  // object without a name goes by its id.
  SliceReport report = parse_result(R"({"sliced_plates": [{"id": 3, "filaments": [{"id": 1}], "objects": [{"id": 9}]}]})");
  EXPECT_FALSE(report.ok) << "no return code is not 0";
  ASSERT_EQ(report.plates.size(), 1u);
  EXPECT_EQ(report.plates[0].id, "3");
  EXPECT_EQ(report.plates[0].filaments[0].second, 0);
  EXPECT_EQ(report.plates[0].objects, std::vector<std::string>{"object 9"});
  EXPECT_EQ(parse_result(R"({"return_code": 0})").plates.size(), 0u);
  EXPECT_THROW(parse_result("[1, 2]"), std::invalid_argument);
  // A hundred thousand open brackets must end in the same exception as other bad input, not in a
  // crash from nesting too deep.
  EXPECT_THROW(parse_result("{\"a\": " + std::string(100000, '[')), std::invalid_argument);
}

TEST(ParseResult, FeaturesOfEqualTimeKeepTheEnginesOrder) {
  // Three features share 60 seconds. Sorted by name, Bridge would lead them, so this fails if the
  // parser orders the members by key or the sort is not stable.
  SliceReport report = parse_result(R"({"return_code": 0, "sliced_plates": [{"id": 1, "feature_type_times":
      {"Sparse infill": 60, "Outer wall": 120, "Inner wall": 60, "Bridge": 60}}]})");
  ASSERT_EQ(report.plates.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, seconds] : report.plates[0].features) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Outer wall", "Sparse infill", "Inner wall", "Bridge"}));
}

}  // namespace
}  // namespace tolvane::slicing

namespace tolvane::slicing {
namespace {

// A run ended by kill_running_engines() counts as cancelled, not failed. This test has no fixture,
// so it clears the variable itself.
TEST(KillRunningEngines, NoEngineOutlivesTheProgram) {
  testing::TempFolder folder;
  fs::path project = folder.path() / "p.3mf";
  std::ofstream(project) << "x";
  setenv("TOLVANE_FAKE_ENGINE", "long_run", 1);
  auto job = SliceJob::start(TOLVANE_FAKE_ENGINE, project);
  std::this_thread::sleep_for(300ms);
  kill_running_engines();
  EXPECT_TRUE(job->wait(10s));
  EXPECT_EQ(job->status(), SliceJob::Status::cancelled);
  unsetenv("TOLVANE_FAKE_ENGINE");
}

}  // namespace
}  // namespace tolvane::slicing
