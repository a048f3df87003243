// PrusaSlicer's real engine (Debian's prusa-slicer) on a project it wrote itself, edited by
// Tolvane's own text functions: what Tolvane set is what the engine printed, and the report tells
// what the file says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "analysis/toolpath.hpp"
#include "analysis/toolpath_facts.hpp"
#include "prusa/config_text.hpp"
#include "prusa/model_config.hpp"
#include "slicers/version_cautions.hpp"
#include "slicing/prusa_engine.hpp"
#include "slicing/prusa_output.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"
#include "zip/archive.hpp"
#include "zip/writer.hpp"

namespace tolvane::slicing::prusa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using List = std::vector<std::string>;

// SetUp skips the tests of this fixture when nothing exists at this path, so a machine without the
// engine reports a skip, not a failure.
constexpr const char* ENGINE = "/usr/bin/prusa-slicer";

// The text's value of the first "; {key} = " line (an engine's file is the test's own output).
std::string comment_value(const std::string& gcode, const std::string& key) {
  // The leading line break ties the match to the start of a line, so a key never matches in the
  // middle of another comment. An empty answer means either no such line or a line with an empty
  // value.
  const std::string marker = "\n; " + key + " = ";
  const std::size_t at = gcode.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  // On a last line without a line break, find gives npos; the count is then far too large and
  // substr stops at the end of the text.
  return gcode.substr(start, gcode.find('\n', start) - start);
}

// The project edited with `edit` and written to `path`; the entries not edited keep their bytes.
template <class Edit>
zip::ZipEntries save_edited(const fs::path& path, Edit edit) {
  // The fixture is read afresh on each call, so one test's edits never reach another's project.
  zip::ZipEntries entries = zip::read_zip_file(testing::fixture_path("prusa/cube.3mf"));
  tolvane::prusa::ConfigText config = tolvane::prusa::parse_config(entries.at(tolvane::prusa::CONFIG_ENTRY));
  std::string objects = entries.at(tolvane::prusa::MODEL_CONFIG_ENTRY);
  edit(config, objects);
  // Both entries are written back even when `edit` leaves one alone, so the settings go through
  // parse and serialise in each test that saves a project.
  entries.set(std::string(tolvane::prusa::CONFIG_ENTRY), tolvane::prusa::serialise_config(config));
  entries.set(std::string(tolvane::prusa::MODEL_CONFIG_ENTRY), objects);
  testing::write_file(path, zip::write_zip(entries));
  return entries;
}

// A run that does not end in time is recorded as a failure but the job is still returned:
// ASSERT_TRUE cannot be used in a function that returns a value. The caller's own check of the
// status decides whether its test goes on.
std::shared_ptr<SliceJob> slice_to_end(const fs::path& project) {
  auto job = PrusaSliceJob::start(ENGINE, project);
  EXPECT_TRUE(job->wait(120s)) << "the engine did not end";
  return job;
}

class PrusaRealEngineTest : public ::testing::Test {
 protected:
  // A skip returns from here before HOME is touched, yet TearDown still runs; former_home_ is then
  // empty and nothing is put back.
  void SetUp() override {
    if (!fs::exists(ENGINE)) GTEST_SKIP() << "prusa-slicer is not installed";
    // The engine reads and writes its own settings under HOME; this test's are its own.
    if (const char* home = std::getenv("HOME")) former_home_ = home;
    // This has to come before a job is started, as a child process takes its environment at its
    // start.
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (former_home_) setenv("HOME", former_home_->c_str(), 1);
  }

  testing::TempFolder home_;
  testing::TempFolder folder_;
  std::optional<std::string> former_home_;
};

// Follows one edited project the whole way: the entries left alone are compared first, then the
// printed file with the settings, then the report and the parsed toolpath with that same file.
TEST_F(PrusaRealEngineTest, WhatTolvaneSetIsWhatTheEnginePrints) {
  zip::ZipEntries original = zip::read_zip_file(testing::fixture_path("prusa/cube.3mf"));
  const tolvane::prusa::ConfigText read = tolvane::prusa::parse_config(original.at(tolvane::prusa::CONFIG_ENTRY));
  EXPECT_THAT(slicers::PrusaCompat().unverified_note(tolvane::prusa::generator_line(read.header()), "This project"),
              HasSubstr("2.5"));

  const fs::path project = folder_.path() / "cube.3mf";
  save_edited(project, [](tolvane::prusa::ConfigText& config, std::string& objects) {
    config.set("fill_density", std::string("25%"));
    // One list item holds both commands with a line break between them. The printed file must show
    // two real lines, so the break has to survive being stored in the settings text and read by
    // the engine.
    config.set("start_filament_gcode", List{"M117 Tolvane first line\nM117 Tolvane second line"});
    // Without the labels the file would have no "printing object" line for the check of the
    // object's name below.
    config.set("gcode_label_objects", std::string("1"));
    // This height is set on object "1" in the model entry, not in the settings, so it tests the
    // second edited entry.
    objects = tolvane::prusa::set_object_metadata(objects, "1", "layer_height", "0.1");
  });
  zip::ZipEntries reread = zip::read_zip_file(project);
  for (const auto& entry : original) {
    if (entry.name == tolvane::prusa::CONFIG_ENTRY || entry.name == tolvane::prusa::MODEL_CONFIG_ENTRY) continue;
    EXPECT_EQ(reread.at(entry.name), entry.bytes) << entry.name;
  }

  auto job = slice_to_end(project);
  ASSERT_EQ(job->status(), SliceJob::Status::done) << job->report().error_string;
  ASSERT_TRUE(job->output_file());
  EXPECT_EQ(job->output_file()->filename(), "cube.gcode");
  const std::string gcode = testing::read_file(*job->output_file());
  // The line breaks on both sides make the match exact: a height of 0.15 would not pass for 0.1.
  EXPECT_THAT(gcode, HasSubstr("\n;HEIGHT:0.1\n"));
  EXPECT_THAT(gcode, HasSubstr("\nM117 Tolvane first line\nM117 Tolvane second line\n"));
  EXPECT_THAT(gcode, HasSubstr("; printing object Bob's <cube> & co.stl id:0 copy 0"));
  EXPECT_EQ(comment_value(gcode, "fill_density"), "25%");

  SliceReport report = job->report();
  // The expected figures are taken from the engine's own comments, not fixed here, so they follow
  // whatever the installed engine calculates. The check for more than 0 stops two empty readings
  // from passing as equal.
  EXPECT_DOUBLE_EQ(report.total_time_s, parse_duration(comment_value(gcode, "estimated printing time (normal mode)")));
  EXPECT_GT(report.total_time_s, 0);
  EXPECT_DOUBLE_EQ(report.total_grams, std::stod(comment_value(gcode, "filament used [g]")));
  // 2.5 names no objects in its ASCII metadata (later versions add "objects_info").
  EXPECT_EQ(report.plates.at(0).objects.empty(), comment_value(gcode, "objects_info").empty());

  const analysis::Toolpath toolpath = analysis::parse(gcode);
  const auto facts = analysis::facts(toolpath);
  std::size_t layer_changes = 0;
  // Layers are counted by plain text search, apart from the parser, so the two counts check each
  // other. Each search starts one character after the last find, or it would find the same marker
  // for ever.
  for (std::size_t at = gcode.find(";LAYER_CHANGE\n"); at != std::string::npos; at = gcode.find(";LAYER_CHANGE\n", at + 1))
    ++layer_changes;
  EXPECT_EQ(facts["layer_count"].get<std::size_t>(), layer_changes);
  const std::size_t last_z = gcode.rfind("\n;Z:");
  ASSERT_NE(last_z, std::string::npos);
  // The 4 skips the line break and ";Z:"; stod then reads the number and stops at the end of its
  // line.
  EXPECT_DOUBLE_EQ(facts["top_z"].get<double>(), std::stod(gcode.substr(last_z + 4)));
  // The cube stands where the project put it: 20 mm centred at 125, 105.
  const analysis::Layer& top = toolpath.layers.back();
  // With no segments the loop below would pass without checking anything.
  ASSERT_GT(top.segments(), 0u);
  for (std::size_t i = 0; i < top.segments(); ++i) {
    // Moves that print nothing may run outside the cube, so they say nothing about its place.
    if (!analysis::is_extrusion_kind(top.kinds[i])) continue;
    for (int end = 0; end < 2; ++end) {
      // A segment takes four numbers in xy: start x, start y, end x, end y. For i = 2 and end = 1
      // the indexes are 10 and 11. Half of the 20 mm cube is 10, which leaves 0.5 mm of tolerance.
      EXPECT_NEAR(top.xy[4 * i + 2 * end], 125, 10.5);
      EXPECT_NEAR(top.xy[4 * i + 2 * end + 1], 105, 10.5);
    }
  }
}

// Braces in the project's name must reach the output name unexpanded, and a command stored in the
// project must not be run.
TEST_F(PrusaRealEngineTest, PlaceholdersAndScriptsInTheProjectDoNothing) {
  const fs::path marker = folder_.path() / "post-processed";
  const fs::path project = folder_.path() / "Gear {print_time}.3mf";
  save_edited(project, [&](tolvane::prusa::ConfigText& config, std::string&) {
    // The command would create the marker file, so the file's absence after a finished run shows
    // that it was not carried out.
    config.set("post_process", "/usr/bin/touch " + marker.string());
  });
  auto job = slice_to_end(project);
  ASSERT_EQ(job->status(), SliceJob::Status::done) << job->report().error_string;
  ASSERT_TRUE(job->output_file());
  EXPECT_EQ(job->output_file()->filename(), "Gear {print_time}.gcode");
  EXPECT_FALSE(fs::exists(marker)) << "the project's post-processing script ran";
}

TEST_F(PrusaRealEngineTest, AnEmptyPrintFailsInTheEnginesWords) {
  const fs::path project = folder_.path() / "empty.3mf";
  save_edited(project, [](tolvane::prusa::ConfigText& config, std::string&) {
    // With no perimeters, no top or bottom layers, no skirts and, below, no infill, nothing is
    // left to print; one of these left on could give the engine something to do.
    for (const char* key : {"perimeters", "top_solid_layers", "bottom_solid_layers", "skirts"}) config.set(key, std::string("0"));
    config.set("fill_density", std::string("0%"));
  });
  auto job = slice_to_end(project);
  EXPECT_EQ(job->status(), SliceJob::Status::failed);
  EXPECT_EQ(job->report().error_string, "The supplied settings will cause an empty print.");
  EXPECT_FALSE(job->output_file());
}

}  // namespace
}  // namespace tolvane::slicing::prusa
