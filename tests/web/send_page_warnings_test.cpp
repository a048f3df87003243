// The warnings section of the Slice and send page through the real server: what it says when an
// object cannot be checked, and that pages built while posts save and reload never mix two loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stores/config_store.hpp"
#include "support/table_project.hpp"
#include "support/temp_folder.hpp"
#include "support/test_server.hpp"
#include "web/app_routes.hpp"
#include "web/url_encoding.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::redirect_of;
using testing::TableObject;
using testing::TableProject;

TableObject box(std::string name, geometry::Box shape, geometry::Vec3 position) {
  TableObject object;
  object.name = std::move(name);
  object.boxes = {shape};
  object.position = position;
  return object;
}

class SendPageWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    stores::config::save({{"slicer", "bambu"},
                          {"slicer_exe", "/usr/bin/true"},
                          {"projects_dir", folder_.path().string()},
                          {"tour_seen", true}});
    server_ = std::make_unique<testing::TestServer>(app_routes());
  }
  void open(const TableProject& table) {
    path_ = folder_.path() / "part.3mf";
    testing::write_table_project(path_, table);
    ASSERT_EQ(redirect_of(server_->post("/open", "path=" + urlquote(path_.string()))).path, "/project/quality");
  }

  testing::TempAppData app_data_;
  testing::TempFolder folder_;
  fs::path path_;
  std::unique_ptr<testing::TestServer> server_;
};

// A shape that cannot be read is named as unchecked, and the page no longer claims that nothing
// is wrong.
TEST_F(SendPageWarnings, AnObjectThatCouldNotBeCheckedIsNamed) {
  TableProject table;
  TableObject broken = box("Broken <1>", {0, 0, 0, 10, 10, 10}, {20, 20, 0});
  broken.raw_mesh = "";
  table.objects = {broken, box("Fine", {0, 0, 0, 10, 10, 10}, {100, 20, 0})};
  table.settings = {{"enable_support", "1"}};
  open(table);
  const std::string page = server_->get("/project/send").body;
  EXPECT_THAT(page, HasSubstr("<h2>Warnings before slicing</h2>"));
  EXPECT_THAT(page, HasSubstr("<p>Not checked, because Tolvane could not read their shape from the file: Broken "
                              "&lt;1&gt;.</p>"));
  EXPECT_THAT(page, Not(HasSubstr("Nothing to warn about")));
  EXPECT_THAT(page, Not(HasSubstr("class=\"warnings\"")));
}

// GET pages measure and cache without the state lock while posts stage, save and reload: a
// ThreadSanitizer build (TOLVANE_TSAN=1 scripts/test) finds any race here.
TEST_F(SendPageWarnings, PagesBuiltWhileSavesAndReloadsRunStayWhole) {
  TableProject table;
  table.objects = {box("Left", {0, 0, 0, 10, 10, 5}, {100, 100, 0}), box("Right", {0, 0, 0, 10, 10, 5}, {113, 100, 0})};
  table.settings = {{"print_sequence", "by object"}, {"extruder_clearance_radius", "35"}};
  open(table);
  std::atomic<bool> done = false;
  std::atomic<int> pages = 0;
  std::thread reader([&] {
    while (!done) {
      testing::RawResponse answer = server_->get("/project/send");
      EXPECT_EQ(answer.status, 200);
      // One load's radius with that load's gap: 35 says 3 mm apart, 2 says nothing.
      if (answer.body.find("<h1>Slice and send</h1>") != std::string::npos) {
        const bool warned = answer.body.find("Left and Right are only 3 mm apart, but by-object printing on this "
                                             "printer needs at least 35 mm") != std::string::npos;
        const bool clean = answer.body.find("Nothing to warn about") != std::string::npos;
        EXPECT_TRUE(warned != clean) << answer.body;
      }
      ++pages;
    }
  });
  for (int round = 0; round < 6; ++round) {
    const char* radius = round % 2 == 0 ? "2" : "35";
    server_->post("/project/setting/extruder_clearance_radius", std::string("extruder_clearance_radius=") + radius);
    server_->post("/project/save", "");
    server_->post("/project/reload", "");
    EXPECT_THAT(server_->get("/project/send").body,
                HasSubstr(round % 2 == 0 ? "Nothing to warn about" : "are only 3 mm apart"));
  }
  while (pages < 10) std::this_thread::yield();
  done = true;
  reader.join();
}

}  // namespace
}  // namespace tolvane::web
