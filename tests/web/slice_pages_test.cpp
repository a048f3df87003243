// Slicing through the real server with the fake engine standing in for the slicer's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "project/project_session.hpp"
#include "slicing/slice_job.hpp"
#include "stores/config_store.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "support/test_server.hpp"
#include "web/app_routes.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::RawResponse;
using testing::Redirect;
using testing::redirect_of;


// Binary mode keeps the CR LF line ends that the log check below compares. A file that cannot be
// opened gives an empty string and no exception, so a missing log shows up as a failed match.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SlicePages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the server starts and the project is opened. The bare TOLVANE_FAKE_ENGINE is
    // the path of the program to run, while the quoted name in the tests is an environment
    // variable whose value picks how that program behaves.
    stores::config::save({{"slicer", "bambu"},
                 {"slicer_exe", TOLVANE_FAKE_ENGINE},
                 {"projects_dir", folder_.path().string()},
                 {"tour_seen", true}});
    project_ = folder_.path() / "bracket.3mf";
    fs::copy_file(testing::project_fixture("session_two_plates.3mf"), project_);
    server_ = std::make_unique<testing::TestServer>(app_routes());
    EXPECT_EQ(redirect_of(server_->post("/open", "path=" + urlquote(project_.string()))).path, "/project/quality");
  }
  void TearDown() override {
    // Stopped first, while the environment variable is still set; left to the destructor, the
    // server would run on past the unsetenv.
    server_.reset();
    unsetenv("TOLVANE_FAKE_ENGINE");
  }

  // Polls the feed as the page script does, until it names the next page.
  nlohmann::json follow_feed() {
    nlohmann::json feed;
    // Up to 300 polls with 100 ms between them, so about 30 seconds plus the requests' own time.
    // When that runs out, the last feed is returned with its next still null, and the caller's
    // checks have to notice.
    for (int i = 0; i < 300; ++i) {
      feed = nlohmann::json::parse(server_->get("/api/slice").body);
      // A null next means there is no page to go to yet. A feed without the key counts as
      // unfinished too, because operator[] on a non-const JSON object adds a missing key as null.
      if (!feed["next"].is_null()) break;
      std::this_thread::sleep_for(100ms);
    }
    return feed;
  }

  testing::TempAppData app_data_;
  testing::TempFolder folder_;
  fs::path project_;
  std::unique_ptr<testing::TestServer> server_;
};

TEST_F(SlicePages, ASliceIsFollowedToAReportInWords) {
  setenv("TOLVANE_FAKE_ENGINE", "good", 1);
  RawResponse send = server_->get("/project/send");
  EXPECT_THAT(send.body, HasSubstr("<legend>Which plate to slice</legend>"));
  EXPECT_THAT(send.body, HasSubstr("value=\"2\"> Plate 2 (1 object)</label>"));
  // Plate 0 asks for the whole project: the log below shows it passed on as --slice 0, and the
  // report has a section for both plates.
  EXPECT_EQ(redirect_of(server_->post("/project/slice", "plate=0")).path, "/project/slicing");
  nlohmann::json feed = follow_feed();
  EXPECT_EQ(feed["status"], "done");
  EXPECT_EQ(feed["next"], "/project/slice-report");
  EXPECT_THAT(feed["text"].get<std::string>(), StartsWith("Slicing finished after "));
  EXPECT_EQ(redirect_of(server_->get("/project/slicing")).path, "/project/slice-report");

  RawResponse report = server_->get("/project/slice-report");
  EXPECT_EQ(report.status, 200);
  EXPECT_THAT(report.body, HasSubstr("<h1>Sliced and ready to print</h1>"));
  EXPECT_THAT(report.body, HasSubstr("<p class=\"unsaved-note\">Slicer warning: Plate 2: Floating regions were found.</p>"));
  // The totals agree with the parts further down: 1 hour 2 minutes and 10 minutes make 1 hour 12,
  // and 15.3 g and 1.5 g make 16.8 g.
  EXPECT_THAT(report.body, HasSubstr("<li>Estimated print time: 1 hour 12 minutes</li>"));
  EXPECT_THAT(report.body, HasSubstr("<li>Filament used: 16.8 g in total</li>"));
  EXPECT_THAT(report.body, HasSubstr("<li>Filament 1 (Bambu PLA Basic @BBL X1C): 15.3 g</li>"));
  EXPECT_THAT(report.body, HasSubstr("<li>Filament 2: 1.5 g</li>"));
  EXPECT_THAT(report.body, HasSubstr("<h2>Plate 1</h2>\n<p>Print time 1 hour 2 minutes, printing: Bracket, object 4.</p>"));
  EXPECT_THAT(report.body, HasSubstr("<li>Outer wall: 20 minutes</li>"));
  EXPECT_THAT(report.body, HasSubstr("<h2>Plate 2</h2>\n<p>Print time 10 minutes, printing: Clip.</p>"));

  // The run folder's log begins with the exact command line.
  auto job = server_->state().slice_job.get();
  ASSERT_NE(job, nullptr);
  EXPECT_THAT(read(job->out_dir() / "cli-output.txt"),
              StartsWith(std::string(TOLVANE_FAKE_ENGINE) + " --slice 0 --export-3mf bracket.gcode.3mf " +
                         project_.string() + "\r\n\r\n"));
  Redirect shown = redirect_of(server_->post("/project/show-sliced", ""));
  EXPECT_EQ(shown.msg, "Opened File Explorer with bracket.gcode.3mf selected - Alt+Tab to it. Copy the file from there "
                       "to wherever the printer reads it from.");
}

// A price kept as text must be all number: "25 EUR" gives no cost rather than one read from half
// of it, and then no total either.
TEST_F(SlicePages, OnlyAReadablePriceGivesACost) {
  setenv("TOLVANE_FAKE_ENGINE", "good", 1);
  const fs::path priced = folder_.path() / "priced.3mf";
  fs::copy_file(testing::project_fixture("session_numbers.3mf"), priced);
  ASSERT_EQ(redirect_of(server_->post("/open", "path=" + urlquote(priced.string()))).path, "/project/quality");
  ASSERT_EQ(redirect_of(server_->post("/project/slice", "plate=0")).path, "/project/slicing");
  ASSERT_EQ(follow_feed()["status"], "done");
  RawResponse report = server_->get("/project/slice-report");
  EXPECT_THAT(report.body, HasSubstr("<li>Filament 1 (Bambu PLA Basic @BBL X1C): 15.3 g, costing about 0.31</li>"));
  EXPECT_THAT(report.body, HasSubstr("<li>Filament 2: 1.5 g</li>"));
  EXPECT_THAT(report.body, ::testing::Not(HasSubstr("Total filament cost")));
}

TEST_F(SlicePages, AFailedSliceSpeaksTheEnginesWords) {
  setenv("TOLVANE_FAKE_ENGINE", "engine_error", 1);
  // Reading digits up to the first bad character would turn 2a into plate 2; the log check below
  // expects 0 instead.
  server_->post("/project/slice", "plate=2a");
  EXPECT_EQ(follow_feed()["status"], "failed");
  RawResponse report = server_->get("/project/slice-report");
  EXPECT_THAT(report.body, HasSubstr("<h1>Slicing failed</h1>"));
  EXPECT_THAT(report.body, HasSubstr("Its own message: <strong>Nothing to be sliced: no object is on a plate.</strong>"));
  EXPECT_THAT(report.body, HasSubstr("<p>The engine's return code was -2.</p>"));
  // A plate that is not a whole number slices every plate.
  EXPECT_THAT(read(server_->state().slice_job.get()->out_dir() / "cli-output.txt"), HasSubstr(" --slice 0 "));
  EXPECT_EQ(redirect_of(server_->post("/project/show-sliced", "")).msg, "There is no sliced file yet - slice first.");
}

TEST_F(SlicePages, CancellingAndClosingStopTheEngine) {
  // The engine has to be still busy when the second post arrives, which a run that ends at once
  // could not promise.
  setenv("TOLVANE_FAKE_ENGINE", "long_run", 1);
  server_->post("/project/slice", "");
  EXPECT_EQ(redirect_of(server_->post("/project/slice", "")).msg, "Slicing is already running.");
  EXPECT_THAT(server_->get("/project/slicing").body, HasSubstr("id=\"slice-line\" aria-live=\"polite\">Slicing... "));
  Redirect cancelled = redirect_of(server_->post("/project/slice-cancel", ""));
  EXPECT_EQ(cancelled.path, "/project/slice-report");
  EXPECT_EQ(cancelled.msg, "Slicing cancelled.");
  // No polling in between: the cancelled state must be settled by the time the cancel request has
  // been answered.
  EXPECT_THAT(server_->get("/project/slice-report").body, HasSubstr("<h1>Slicing cancelled</h1>"));
  EXPECT_EQ(redirect_of(server_->post("/project/slice-cancel", "")).msg, "Nothing is being sliced right now.");

  // Shows too that a cancelled job does not block the next one: without a running slice, closing
  // could not report one as cancelled.
  server_->post("/project/slice", "");
  Redirect closed = redirect_of(server_->post("/project/close", ""));
  EXPECT_EQ(closed.msg, "Project closed. The running slice was cancelled.");
  EXPECT_EQ(server_->state().slice_job.get(), nullptr);
}

TEST_F(SlicePages, ASliceStartsOnlyFromASavedFileAndAProgramThatExists) {
  setenv("TOLVANE_FAKE_ENGINE", "good", 1);
  // Staged straight on the session, past the web pages; the change is not in the file yet, which
  // is what makes the slice refuse.
  server_->state().session.get()->stage_setting("layer_height", "0.16");
  EXPECT_EQ(redirect_of(server_->post("/project/slice", "")).path, "/project/send");
  EXPECT_THAT(server_->get("/project/send").body,
              HasSubstr("<p>You have 1 staged change that are not in the file yet. Save them first, then slice.</p>"));
  // Clears the first obstacle, so that the refusal further down can only come from the missing
  // program.
  server_->state().session.get()->discard_many({0});
  // Loaded, changed and saved whole, to keep the other settings. The server keeps running, so it
  // has to pick up the new path by itself.
  stores::Config config = stores::config::load();
  config["slicer_exe"] = (folder_.path() / "gone").string();
  stores::config::save(config);
  EXPECT_EQ(redirect_of(server_->post("/project/slice", "")).msg,
            "Problem: The slicer program was not found at the configured path. Check it on the Settings page.");
  // Neither refused attempt may leave a job behind, or later requests would find a slice that
  // never started.
  EXPECT_EQ(server_->state().slice_job.get(), nullptr);
}

}  // namespace
}  // namespace tolvane::web
