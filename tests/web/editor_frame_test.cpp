/*
 * Checks the HTML around the settings editor: the count of staged changes, the tab links and the
 * warning about a file that changed on disk. Each test gets a session over its own copy of a
 * project, stages settings through it where needed, and searches the markup returned for fixed
 * pieces of text. Staging has to come before the markup is built, because the count is taken from
 * the session at that moment.
 */
#include "web/editor_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "project/project_session.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class EditorFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // A private copy lets a test change the file's time without touching the shared fixture. The
    // heading on the review page repeats this file name.
    path_ = folder_.path() / "part.3mf";
    fs::copy_file(testing::project_fixture("session_one_plate.3mf"), path_);
    session_ = std::make_unique<project::ProjectSession>(path_);
    session_->set_slicer_name("Bambu Studio");
  }
  // Declared before session_ and so destroyed after it: the folder object outlives the session
  // that works on a file inside it.
  testing::TempFolder folder_;
  fs::path path_;
  std::unique_ptr<project::ProjectSession> session_;
};

TEST_F(EditorFrame, TheStagedCountIsSpokenWithItsPlural) {
  std::string none = editor_page(*session_, "quality", "", std::nullopt);
  EXPECT_THAT(none, HasSubstr("Review changes, none waiting"));
  EXPECT_THAT(none, HasSubstr("id=\"btn-save-all\" disabled>"));
  EXPECT_THAT(none, Not(HasSubstr("staged and not saved yet")));
  session_->stage_setting("layer_height", "0.16");
  std::string one = editor_page(*session_, "quality", "", std::nullopt);
  EXPECT_THAT(one, HasSubstr("<p class=\"unsaved-note\">1 change staged and not saved yet - use Review changes below.</p>"));
  EXPECT_THAT(one, HasSubstr("Review changes, 1 waiting"));
  EXPECT_THAT(one, HasSubstr("id=\"btn-save-all\">Save all changes"));
  EXPECT_THAT(one, HasSubstr("<input type=\"hidden\" name=\"return_to\" value=\"/project/quality\">"));
}

TEST_F(EditorFrame, TheReviewPageMarksNoTabAsCurrent) {
  std::string review = editor_page(*session_, "review", "", std::nullopt);
  EXPECT_THAT(review, HasSubstr("<h1>Editing part.3mf - Review changes</h1>"));
  EXPECT_THAT(review, Not(HasSubstr("aria-current=\"page\">Quality")));
  EXPECT_EQ(tab_nav("review").find("aria-current"), std::string::npos);
  EXPECT_THAT(tab_nav("all"), HasSubstr("<a href=\"/project/all#tab-heading\" aria-current=\"page\">All settings</a>"));
}

TEST_F(EditorFrame, AStaleFileIsWarnedAboutWithWhatReloadingDrops) {
  // A jump of five seconds shows even where a file system stores times coarsely, so no sleep is
  // needed.
  fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(5));
  std::string quiet = stale_html(*session_, "strength");
  EXPECT_THAT(quiet, HasSubstr("probably saved from Bambu Studio. The values shown here are the older version, and saving "
                               "is paused so the newer file cannot be overwritten by accident.</p>"));
  EXPECT_THAT(quiet, HasSubstr("value=\"/project/strength\""));
  // Two settings give the plural and the added sentence about discarding. With nothing staged, the
  // paragraph above closed right after "by accident."
  session_->stage_setting("layer_height", "0.16");
  session_->stage_setting("curr_bed_type", "Cool Plate");
  EXPECT_THAT(stale_html(*session_, "strength"),
              HasSubstr(" Reloading discards your 2 staged changes, which describe the older version.</p>"));
}

}  // namespace
}  // namespace tolvane::web
