/*
 * Holds the 3MF checker to fixture archives from both sides: sound ones must give an empty problem
 * list, damaged ones exactly the lines that describe their damage. bambu_file_problems returns its
 * findings as texts, which the first two tests compare as lists. expect_whole_bambu_file turns
 * findings into a nonfatal test failure and adds what unzip and xmllint say, so the third test
 * catches that failure instead of letting it count. The last test opens one of the sound fixtures
 * in a ProjectSession and checks the plate layout measured from it.
 */
#include "support/bambu_file_checker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <set>

#include "project/project_session.hpp"
#include "support/project_fixtures.hpp"

namespace tolvane::project {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Matcher;
using testing::bambu_file_problems;
using testing::expect_whole_bambu_file;
using testing::project_fixture;

// The checker judges the files the operations write; one that passes everything proves nothing, so
// every sound fixture must pass and every damaged one must be named for what is wrong with it.
TEST(BambuFileChecker, EverySoundPlacementFixtureIsWhole) {
  const std::filesystem::path folder = project_fixture("ops_two_part.3mf").parent_path();
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The prefix alone decides what has to be sound, so a new ops_ file is picked up without an
    // entry in this test, and other files in the folder are passed over.
    if (!name.starts_with("ops_")) continue;
    names.insert(name);
    EXPECT_THAT(bambu_file_problems(entry.path()), IsEmpty()) << name;
    expect_whole_bambu_file(entry.path());
  }
  // An empty folder would let the loop pass without checking a thing, so the known fixtures must
  // have been met. A superset is enough, which lets more be added.
  EXPECT_THAT(names, IsSupersetOf({"ops_two_part.3mf", "ops_shared_sub_file.3mf", "ops_inline_mesh.3mf",
                                   "ops_two_items.3mf", "ops_no_rels.3mf", "ops_four_plates.3mf",
                                   "ops_dual_nozzle.3mf", "ops_no_plate.3mf", "ops_uuid_first.3mf"}));
}

TEST(BambuFileChecker, EachKindOfFaultIsNamedOnceAndNothingElse) {
  struct Case {
    const char* fixture;
    std::vector<std::string> lines;  // a part of each expected line, in order
  };
  // Instance numbers count from 0: an object with 1 build item has only instance 0, so naming
  // instance 1 is already one past the end.
  const Case cases[] = {
      {"broken_dangling_item.3mf", {"A build item names object 1, which is not an object of the main model."}},
      {"broken_dangling_component.3mf",
       {"A component of object 4 in 3D/3dmodel.model names object 4, which 3D/Objects/object_1.model does not have."}},
      // The relationship to the sub-file dangles as well.
      {"broken_missing_sub_file.3mf",
       {"names the sub-file 3D/Objects/object_1.model, which is not in the archive.",
        "Relationship rel-1 in 3D/_rels/3dmodel.model.rels targets 3D/Objects/object_1.model, which is not in the "
        "archive."}},
      {"broken_missing_relationship.3mf",
       {"The sub-file 3D/Objects/object_1.model, which a component names, has no relationship in "
        "3D/_rels/3dmodel.model.rels."}},
      {"broken_dangling_relationship.3mf", {"targets 3D/Objects/object_9.model, which is not in the archive."}},
      {"broken_duplicate_object_id.3mf", {"Object id 4 is used in both 3D/3dmodel.model and 3D/Objects/object_1.model."}},
      {"broken_duplicate_uuid.3mf",
       {"UUID 00010000-81cb-4c03-9d28-80fed5dfa1dc is used more than once in the models: by "
        "3D/Objects/object_1.model object 1; 3D/Objects/object_1.model object 3."}},
      {"broken_duplicate_settings_uuid.3mf", {"UUID ab-1 is used more than once in the model settings"}},
      {"broken_dangling_block.3mf", {"A model settings block names object 6, which is no build object of the main model."}},
      {"broken_dangling_instance.3mf", {"A model_instance on plate 1 names object 6, which is no build object"}},
      {"broken_instance_past_items.3mf",
       {"A model_instance on plate 1 names instance 1 of object 4, but the object has only 1 build item."}},
      {"broken_dangling_assemble_item.3mf", {"An assemble_item names object 6, which is no build object"}},
      {"broken_sub_file_not_xml.3mf", {"Entry 3D/Objects/object_1.model is not well-formed XML: mismatched tag"}},
      {"broken_entry_twice.3mf", {"Entry 3D/Objects/object_1.model is in the archive more than once."}},
      {"broken_crc.3mf", {"Entry Metadata/model_settings.config cannot be read: Bad CRC-32"}},
      {"broken_no_main_model.3mf", {"The archive has no main model 3D/3dmodel.model."}},
      {"not_a_zip.3mf", {"cannot be opened as a zip archive"}},
  };
  for (const Case& c : cases) {
    std::vector<Matcher<std::string>> lines;
    // Substrings leave room for the rest of a line, but ElementsAreArray still wants the same
    // number of lines in the same order, so an extra finding fails the case.
    for (const std::string& line : c.lines) lines.push_back(HasSubstr(line));
    EXPECT_THAT(bambu_file_problems(project_fixture(c.fixture)), ElementsAreArray(lines)) << c.fixture;
  }
}

// EXPECT_NONFATAL_FAILURE accepts one failure only, so however many programs object to a file, the
// helper has to gather their words into a single failure. Each expected text begins with the
// program that spoke.
TEST(BambuFileChecker, TheWholeFileCheckFailsOnWhatEachProgramFinds) {
  const auto dangling = project_fixture("broken_dangling_item.3mf");
  const auto damaged = project_fixture("broken_crc.3mf");
  const auto not_xml = project_fixture("broken_sub_file_not_xml.3mf");
  EXPECT_NONFATAL_FAILURE(expect_whole_bambu_file(dangling), "check_bambu_3mf.py: A build item names object 1");
  EXPECT_NONFATAL_FAILURE(expect_whole_bambu_file(damaged), "unzip -t: Metadata/model_settings.config  bad CRC");
  EXPECT_NONFATAL_FAILURE(expect_whole_bambu_file(not_xml), "xmllint on 3D/Objects/object_1.model: ");

  // The failure points at the test that asked, not at the helper.
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // The reporter takes over failures until the inner block ends. The assertions on the array
    // must stay outside it, or their own failures would be caught as well and never reach the test
    // result.
    expect_whole_bambu_file(dangling);
  }
  // Stops the test on a wrong count, since asking the array for a result it does not hold aborts
  // the whole program.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).file_name(), HasSubstr("bambu_file_checker_test.cpp"));
}

// With two columns, plate 3 is the first of the second row: column 0 gives x 0, and row 1 gives y
// -320, because rows go down by one stride of 320.
TEST(PlacementFixtures, FourPlatesAreMeasuredAsTwoColumns) {
  ProjectSession session(project_fixture("ops_four_plates.3mf"));
  PlateGrid grid = session.plate_grid();
  EXPECT_EQ(grid.stride, 320);
  EXPECT_EQ(grid.cols, 2);
  EXPECT_TRUE(grid.reliable);
  auto third = session.plate_origin("3");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->x, 0);
  EXPECT_EQ(third->y, -320);
}

}  // namespace
}  // namespace tolvane::project
