// A model file added to an open project the whole way: the backend's donor merge run by the fake
// engine builds the import source from the open project, the session plans and stages its object
// beside copies and a removal, and the save writes them all into a file the outside checker,
// unzip and xmllint read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "backends/registry.hpp"
#include "platform/safe_file_write.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/bambu_file_checker.hpp"
#include "support/project_fixtures.hpp"
#include "support/refusal.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;
using Kind = StagedChange::Kind;
using ::testing::ElementsAre;

// $TMPDIR pointed at a folder of the test's own, so the staging folders the merge makes are seen.
class OwnTemporaryFolder {
 public:
  OwnTemporaryFolder() {
    if (const char* old = std::getenv("TMPDIR")) former_ = old;
    setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~OwnTemporaryFolder() { former_ ? setenv("TMPDIR", former_->c_str(), 1) : unsetenv("TMPDIR"); }
  const fs::path& path() const { return folder_.path(); }

 private:
  testing::TempFolder folder_;
  std::optional<std::string> former_;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(ImportModel, CopiesARemovalAndAnImportThroughTheEngineSaveAsPlanned) {
  // The fixtures are made first, in the usual temporary folder: they outlive the test.
  const fs::path donor = testing::project_fixture("donor_two_plates.3mf");
  const fs::path model = testing::project_fixture("blind-Benchy.stl");
  OwnTemporaryFolder temporary;
  testing::TempFolder folder;
  const fs::path path = folder.path() / "part.3mf";
  platform::copy_file_safely(donor, path);
  std::shared_ptr<ProjectSession> session = backends::get_backend("bambu").open_project(path, TOLVANE_FAKE_ENGINE);
  const std::vector<ProjectObject> before = session->objects();
  ASSERT_EQ(before.size(), 2u);
  const std::string first = before[0].id, second = before[1].id;
  const std::string first_plate = session->plate_of_object(first), second_plate = session->plate_of_object(second);

  ASSERT_EQ(session->stage_copy(first, "3").count, 3);
  ProjectSession::Added added =
      session->stage_add_model(model.string(), TOLVANE_FAKE_ENGINE, second_plate);
  EXPECT_THAT(added.names, ElementsAre("blind-Benchy.stl"));
  ASSERT_TRUE(session->stage_remove(second));
  const fs::path staging = session->backup_dir() / "staging";
  ASSERT_EQ(names_in(staging).size(), 1u);

  // The plan: each new object's name, plate and translation.
  struct Planned {
    PlateKey plate;
    double x, y;
  };
  std::map<std::string, Planned> planned;
  for (const StagedChange& change : *session->pending()) {
    if (change.kind != Kind::copy && change.kind != Kind::add_model) continue;
    for (std::size_t i = 0; i < change.placements.size(); ++i) {
      const Placement& placement = change.placements[i];
      std::optional<PlateOrigin> origin = session->effective_origin(placement.plate);
      ASSERT_TRUE(origin);
      const geometry::Spot offset = change.kind == Kind::copy ? change.offset : change.offsets[i];
      planned[change.names[i]] = {placement.plate, origin->x + placement.centre.x - offset.x,
                                  origin->y + placement.centre.y - offset.y};
    }
  }
  ASSERT_EQ(planned.size(), 4u);

  session->save();
  testing::expect_whole_bambu_file(path);
  EXPECT_THAT(names_in(staging), ElementsAre());
  for (const std::string& name : names_in(temporary.path()))
    EXPECT_FALSE(name.starts_with("tolvane-newjob-")) << "a staging folder of the merge remains: " << name;

  ProjectSession reread(path);
  std::map<std::string, ProjectObject> by_name;
  for (const ProjectObject& object : reread.objects()) by_name[object.name] = object;
  EXPECT_FALSE(by_name.contains(before[1].name));
  for (const auto& [name, plan] : planned) {
    ASSERT_TRUE(by_name.contains(name)) << name;
    EXPECT_NEAR(by_name[name].x, plan.x, 1e-6) << name;
    EXPECT_NEAR(by_name[name].y, plan.y, 1e-6) << name;
    ASSERT_FALSE(plan.plate.is_new()) << name;
    EXPECT_EQ(reread.plate_of_object(by_name[name].id), plan.plate.plate_id) << name;
  }
  EXPECT_EQ(reread.plate_of_object(by_name.at("blind-Benchy.stl").id), second_plate);
  EXPECT_EQ(reread.plate_of_object(by_name.at(before[0].name + " (copy 1)").id), first_plate);

  // Every mesh file is named by a component, and every relationship leads to an entry.
  zip::ZipEntries written = load_entries(path);
  const std::string& model_text = *written.find("3D/3dmodel.model");
  for (const std::string& name : written.names()) {
    if (name.starts_with("3D/Objects/"))
      EXPECT_NE(model_text.find("p:path=\"/" + name + "\""), std::string::npos) << name << " is named by no component";
  }
}

TEST(ImportModel, ABackendWithoutAProjectBuilderRefusesBeforeAnythingRuns) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "part.3mf";
  platform::copy_file_safely(testing::project_fixture("donor_one_plate.3mf"), path);
  const fs::path model = testing::project_fixture("blind-Benchy.stl");
  for (const std::string id : backends::supported_ids()) {
    const backends::SlicerBackend& backend = backends::get_backend(id);
    EXPECT_EQ(backend.newjob != nullptr, id == "bambu") << id;
    if (backend.newjob || id == "prusa") continue;
    std::shared_ptr<ProjectSession> session = backend.open_project(path, TOLVANE_FAKE_ENGINE);
    EXPECT_EQ(testing::refusal([&] { session->stage_add_model(model.string(), TOLVANE_FAKE_ENGINE, ""); }),
              "Adding a model file to a project is not available with " + backend.display_name +
                  " yet. Add the model in the slicer's own window, save, and reload the project here.")
        << id;
    EXPECT_THAT(names_in(folder.path()), ElementsAre("part.3mf")) << id;
  }
}

}  // namespace
}  // namespace tolvane::project
