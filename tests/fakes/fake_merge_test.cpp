// The fake engine's merge, run as the program runs the engine: a process in a folder of its own.
// The builder's and the import's tests take its output as what the slicer makes, so it must be a
// project the program and the outside checker accept, holding the donor untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "project/project_session.hpp"
#include "support/bambu_file_checker.hpp"
#include "support/helper_programs.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "zip/archive.hpp"

namespace tolvane::fakes {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

class FakeMergeTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TOLVANE_FAKE_ENGINE"); }

  // Runs the merge command exactly as the builder does, with the output "new-project.3mf".
  platform::ProcessResult merge(const std::string& scenario, const fs::path& donor, const std::vector<fs::path>& models) {
    setenv("TOLVANE_FAKE_ENGINE", scenario.c_str(), 1);
    std::vector<std::string> arguments{TOLVANE_FAKE_ENGINE, "--allow-newer-file", "--arrange", "1",
                                       "--export-3mf", "new-project.3mf", donor.string()};
    for (const fs::path& model : models) arguments.push_back(model.string());
    return testing::run_program(arguments, folder_.path());
  }
  fs::path output() const { return folder_.path() / "new-project.3mf"; }
  nlohmann::json result() const { return nlohmann::json::parse(testing::read_file(folder_.path() / "result.json")); }

  testing::TempFolder folder_;
};

struct Extent {
  double width, depth, height;
};

TEST_F(FakeMergeTest, EachModelBecomesAnObjectBesideTheDonorsUntouchedOnes) {
  struct Case {
    const char* donor;
    std::vector<const char*> models;
    std::vector<Extent> extents;
  };
  // The ASCII cube is 20 mm, the binary one 30 mm and away from its origin; the bare donor has no
  // relationship list and no assemble block, so the merge writes the one and skips the other.
  const Case cases[] = {
      {"donor_one_plate.3mf", {"blind-Benchy.stl"}, {{20, 20, 20}}},
      {"donor_bare.3mf", {"binary_cube.stl"}, {{30, 30, 30}}},
      {"donor_two_plates.3mf", {"blind-Benchy.stl", "binary_cube.stl"}, {{20, 20, 20}, {30, 30, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.donor);
    const fs::path donor = testing::project_fixture(c.donor);
    std::vector<fs::path> models;
    for (const char* model : c.models) models.push_back(testing::project_fixture(model));
    const platform::ProcessResult run = merge("good", donor, models);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(result(), nlohmann::json::parse(R"({"return_code": 0, "error_string": ""})"));

    const project::ProjectSession before(donor);
    const project::ProjectSession after(output());
    const std::vector<project::ProjectObject> kept = before.objects();
    const std::vector<project::ProjectObject> objects = after.objects();
    ASSERT_EQ(objects.size(), kept.size() + models.size());
    long long highest_donor_id = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(objects[i].id, kept[i].id);
      EXPECT_EQ(objects[i].name, kept[i].name);
      highest_donor_id = std::max(highest_donor_id, std::stoll(kept[i].id));
    }
    for (std::size_t k = 0; k < models.size(); ++k) {
      const project::ProjectObject& added = objects[kept.size() + k];
      SCOPED_TRACE(added.name);
      EXPECT_EQ(added.name, c.models[k]);
      EXPECT_GT(std::stoll(added.id), highest_donor_id);
      // Off the plate's centre, for the arrange that follows to move.
      EXPECT_EQ(added.x, 40 + 50 * static_cast<double>(k));
      EXPECT_EQ(added.y, 60);
      std::shared_ptr<const geometry::Mesh> shape = after.object_shape(added.id);
      ASSERT_TRUE(shape && !shape->empty());
      geometry::Vec3 low = shape->vertices.front(), high = low;
      for (const geometry::Vec3& v : shape->vertices)
        for (std::size_t axis = 0; axis < 3; ++axis) {
          low[axis] = std::min(low[axis], v[axis]);
          high[axis] = std::max(high[axis], v[axis]);
        }
      EXPECT_EQ(high[0] - low[0], c.extents[k].width);
      EXPECT_EQ(high[1] - low[1], c.extents[k].depth);
      EXPECT_EQ(high[2] - low[2], c.extents[k].height);
      EXPECT_EQ(low[2] + added.z, 0) << "the model rests on the plate";
      EXPECT_EQ(after.plate_of_object(added.id), before.plates().front().id);
    }

    // Every donor entry keeps its place and bytes, except the three texts that list objects.
    const zip::ZipEntries donor_entries = zip::read_zip_file(donor);
    const zip::ZipEntries merged = zip::read_zip_file(output());
    ASSERT_GE(merged.size(), donor_entries.size());
    for (std::size_t i = 0; i < donor_entries.size(); ++i) {
      EXPECT_EQ(merged[i].name, donor_entries[i].name);
      if (merged[i].name == "3D/3dmodel.model" || merged[i].name == "Metadata/model_settings.config" ||
          merged[i].name == "3D/_rels/3dmodel.model.rels")
        continue;
      EXPECT_TRUE(merged[i].bytes == donor_entries[i].bytes) << merged[i].name << " changed";
    }
    // With the list there, the checker holds every sub-file to a relationship.
    EXPECT_TRUE(merged.contains("3D/_rels/3dmodel.model.rels"));
    testing::expect_whole_bambu_file(output());
    fs::remove(output());
  }
}

TEST_F(FakeMergeTest, EachScenarioEndsAsTheEngineWould) {
  struct Case {
    const char* scenario;
    bool model_readable;
    std::optional<int> return_code;  // nothing: no result file
    std::string error_string;
    bool donor_copy;  // the project holds the donor's entries only; else there is none
  };
  const Case cases[] = {
      {"merge_error", true, -66, "Failed to load the model file.", false},
      {"good", false, -66, "Failed to load the model file.", false},
      {"no_result", true, std::nullopt, "", false},
      {"merge_no_project", true, 0, "", false},
      {"merge_no_object", true, 0, "", true},
  };
  const fs::path donor = testing::project_fixture("donor_one_plate.3mf");
  const fs::path not_a_mesh = folder_.path() / "notes.stl";
  testing::write_file(not_a_mesh, "Print this at 0.2 mm with a brim.\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const platform::ProcessResult run =
        merge(c.scenario, donor, {c.model_readable ? testing::project_fixture("blind-Benchy.stl") : not_a_mesh});
    if (!c.return_code) {
      EXPECT_FALSE(fs::exists(folder_.path() / "result.json"));
    } else {
      EXPECT_EQ(result()["return_code"], *c.return_code);
      EXPECT_EQ(result()["error_string"], c.error_string);
      EXPECT_EQ(run.exit_code != 0, *c.return_code != 0);
    }
    if (c.donor_copy) {
      const zip::ZipEntries donor_entries = zip::read_zip_file(donor);
      const zip::ZipEntries written = zip::read_zip_file(output());
      EXPECT_THAT(written.names(), ElementsAreArray(donor_entries.names()));
      for (const zip::ZipEntries::Entry& entry : donor_entries) EXPECT_TRUE(written.at(entry.name) == entry.bytes);
    } else {
      EXPECT_FALSE(fs::exists(output()));
    }
    fs::remove(output());
    fs::remove(folder_.path() / "result.json");
  }
}

}  // namespace
}  // namespace tolvane::fakes
