// The object operations judged from outside: each fixture copied, stripped of an object and given
// a new plate, written as a whole archive and handed to the independent checker, unzip and xmllint,
// none of which shares code with the writer.
#include <gtest/gtest.h>

#include "project/edit_bambu_3mf.hpp"
#include "project/object_ops.hpp"
#include "project/project_facts.hpp"
#include "support/bambu_file_checker.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "zip/writer.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;

// Holds a fixture's entries, from which triple() builds a fresh project on each call. An archive
// without the model settings entry gives an empty settings text instead of a null dereference.
struct Loaded {
  explicit Loaded(const std::string& fixture) : entries(load_entries(testing::project_fixture(fixture))) {}
  ProjectTriple triple() const {
    const std::string* ms = entries.find(MODEL_SETTINGS_ENTRY);
    return ProjectTriple(entries, entries.at(MODEL_ENTRY), ms ? *ms : std::string());
  }
  zip::ZipEntries entries;
};

// Writes the triple as an archive and returns its path, ready for the checker. A temporary passed
// straight in lives until the call returns, so it outlasts the views taken from it here.
fs::path written(const ProjectTriple& triple, const fs::path& folder, const std::string& name) {
  const std::vector<zip::EntryView> views = triple.entry_views();
  const fs::path path = folder / name;
  testing::write_file(path, zip::write_zip(std::span<const zip::EntryView>(views)));
  return path;
}

std::size_t sub_files(const ProjectTriple& triple) {
  std::size_t count = 0;
  // The comparison adds 1 for a name under the folder and 0 for any other.
  for (const std::string& name : triple.names()) count += name.starts_with("3D/Objects/");
  return count;
}

TEST(ObjectOpsFiles, CopiesRemovalsAndNewPlatesLeaveWholeFiles) {
  struct Case {
    std::string fixture;
    std::string objectid;
    std::string plate;  // the copies' plate
    // Two copies are made below, so 1 here means two more sub-files in the result, and 0, for the
    // inline meshes, means the count must not change.
    std::size_t added_sub_files;  // per copy
  };
  const Case cases[] = {
      {"ops_two_part.3mf", "4", "1", 1},  // two meshes, one sub-file: one new sub-file
      {"ops_no_rels.3mf", "4", "1", 1},
      {"ops_shared_sub_file.3mf", "2", "1", 1},
      {"ops_inline_mesh.3mf", "2", "1", 0},
      {"ops_inline_mesh.3mf", "4", "1", 0},
      {"ops_two_items.3mf", "2", "1", 1},
      {"ops_four_plates.3mf", "6", "2", 1},
      {"ops_dual_nozzle.3mf", "2", "1", 1},
      {"ops_uuid_first.3mf", "2", "1", 1},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture + ", object " + c.objectid);
    const Loaded project(c.fixture);
    const ProjectTriple triple = project.triple();

    // The project is both target and source here; the import test below passes two different ones.
    CopyResult copied = copy_bambu(triple, triple, c.objectid, 2, c.plate, [](int k) { return "Copy " + std::to_string(k); });
    EXPECT_EQ(sub_files(copied.triple), sub_files(triple) + 2 * c.added_sub_files);
    std::vector<Plate> plates = read_plates(copied.triple.ms_xml);
    for (const std::string& id : copied.new_ids) {
      auto on_plate = std::find_if(plates.begin(), plates.end(), [&](const Plate& plate) {
        return std::find(plate.object_ids.begin(), plate.object_ids.end(), id) != plate.object_ids.end();
      });
      // Stops the test before the end iterator is dereferenced, which also skips the remaining
      // fixtures.
      ASSERT_NE(on_plate, plates.end()) << id;
      EXPECT_EQ(on_plate->id, c.plate);
    }
    testing::expect_whole_bambu_file(written(copied.triple, folder.path(), "copied.3mf"));

    // A removal, also of the copy's source afterwards, and a new plate.
    testing::expect_whole_bambu_file(written(remove_bambu(triple, c.objectid), folder.path(), "removed.3mf"));
    // The copies must stand without their source: anything they still shared with it would now be
    // missing from the file.
    ProjectTriple both = remove_bambu(copied.triple, c.objectid);
    NewPlate plate = add_plate_bambu(both.ms_xml);
    // The new plate exists only in the returned text, so that text must be stored before the move
    // can name the plate. Only the first copy moves; the second stays where it was.
    both.ms_xml = plate.ms_xml;
    both.ms_xml = move_instance_bambu(both.ms_xml, copied.new_ids.front(), plate.plate_id);
    testing::expect_whole_bambu_file(written(both, folder.path(), "rearranged.3mf"));
  }
}

TEST(ObjectOpsFiles, AnObjectImportedFromAnotherProjectBringsItsMeshes) {
  const Loaded into("ops_four_plates.3mf");
  const Loaded from("ops_two_part.3mf");
  // The target comes first, then the source: object 4 of the two-part project lands on plate 3 of
  // the four-plate one.
  CopyResult imported = copy_bambu(into.triple(), from.triple(), "4", 1, "3", [](int) { return "Imported"; });
  testing::TempFolder folder;
  testing::expect_whole_bambu_file(written(imported.triple, folder.path(), "imported.3mf"));
}

}  // namespace
}  // namespace tolvane::project
