// Values a user did not touch are written back untouched: G-code templates whose last line break,
// leading blank line, CR LF, tab or blanks are part of them. Each page is applied through the real
// server exactly as a browser would post it as drawn (support/browser_form), then one setting is
// changed and saved, and every other value of the settings text must be the original's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "project/project_session.hpp"
#include "project/project_text.hpp"
#include "stores/config_store.hpp"
#include "support/browser_form.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "support/test_server.hpp"
#include "web/app_routes.hpp"
#include "web/url_encoding.hpp"
#include "zip/archive.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using testing::Redirect;
using testing::redirect_of;

class UntouchedValues : public ::testing::Test {
 protected:
  void SetUp() override {
    stores::config::save({{"slicer", "bambu"},
                          {"slicer_exe", (folder_.path() / "bambu-studio").string()},
                          {"projects_dir", folder_.path().string()},
                          {"tour_seen", true}});
    project_ = folder_.path() / "templates.3mf";
    fs::copy_file(testing::project_fixture("session_white_space.3mf"), project_);
    server_ = std::make_unique<testing::TestServer>(app_routes());
    EXPECT_EQ(redirect_of(server_->post("/open", "path=" + urlquote(project_.string()))).path, "/project/quality");
  }
  project::ProjectSession& session() { return *server_->state().session.get(); }

  // Presses the page's Apply as drawn and returns where that led.
  Redirect apply_as_drawn(const std::string& page, const std::string& action) {
    testing::RawResponse drawn = server_->get(page);
    EXPECT_EQ(drawn.status, 200) << page;
    std::optional<std::string> body = testing::posted_form(drawn.body, action);
    EXPECT_TRUE(body) << "no form posting to " << action << " on " << page;
    return redirect_of(server_->post(action, body.value_or("")));
  }

  testing::TempAppData app_data_;
  testing::TempFolder folder_;
  fs::path project_;
  std::unique_ptr<testing::TestServer> server_;
};

TEST_F(UntouchedValues, PagesAppliedAsDrawnStageNothingAndASaveKeepsEveryOtherByte) {
  const char* const keys[] = {
      "machine_end_gcode",          // a trailing line break
      "change_filament_gcode",      // a leading blank line
      "filament_end_gcode",         // CR LF, in every slot of a list
      "machine_pause_gcode",        // a tab
      "layer_change_gcode",         // nothing but blanks
      "before_layer_change_gcode",  // a leading blank
      "wall_loops",                 // a number with a trailing blank
  };
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    const std::string page = "/project/setting/" + std::string(key);
    EXPECT_EQ(apply_as_drawn(page, page).msg, std::string(key) + " is unchanged.");
  }
  for (const char* tab : {"quality", "strength", "support", "speed", "adhesion", "others"}) {
    SCOPED_TRACE(tab);
    const std::string page = "/project/" + std::string(tab);
    EXPECT_EQ(apply_as_drawn(page, page).msg, "Nothing changed on this tab. ");
  }
  EXPECT_TRUE(session().pending()->empty());

  // A real change of one template keeps its own white space as typed.
  EXPECT_EQ(redirect_of(server_->post("/project/setting/machine_end_gcode",
                                      "machine_end_gcode=G1+X0%0D%0AM104+S0%0D%0AM140+S0%0D%0A"))
                .msg,
            "1 change(s) staged. 1 in total waiting - review and save when ready.");
  EXPECT_EQ(session().effective_setting("machine_end_gcode"), "G1 X0\nM104 S0\nM140 S0\n");

  const std::string before = zip::read_zip_file(project_).at(project::PROJECT_SETTINGS_ENTRY);
  EXPECT_EQ(redirect_of(server_->post("/project/save", "return_to=%2Fproject%2Fquality")).path, "/project/quality");
  const std::string after = zip::read_zip_file(project_).at(project::PROJECT_SETTINGS_ENTRY);
  // The settings text is written in the slicer's own layout; every value but the changed one and
  // the changed-settings bookkeeping is the original's to the byte, in the original order.
  const auto old_settings = nlohmann::ordered_json::parse(before), new_settings = nlohmann::ordered_json::parse(after);
  ASSERT_EQ(old_settings.size(), new_settings.size()) << after;
  auto old_item = old_settings.items().begin();
  for (const auto& [key, value] : new_settings.items()) {
    EXPECT_EQ(key, old_item.key());
    if (key == "machine_end_gcode") {
      EXPECT_EQ(value, "G1 X0\nM104 S0\nM140 S0\n");
    } else if (key == "different_settings_to_system") {
      EXPECT_EQ(value, nlohmann::ordered_json::parse(R"(["", "", "", "machine_end_gcode"])"));
    } else {
      EXPECT_EQ(value, old_item.value()) << key;
    }
    ++old_item;
  }
}

}  // namespace
}  // namespace tolvane::web
