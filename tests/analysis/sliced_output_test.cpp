// Reading produced files: the real PrusaSlicer fixture as plain G-code and as binary G-code in
// every encoding, and a Bambu-style two-plate archive zipped by Python's zipfile.
#include "analysis/sliced_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "analysis/binary_gcode.hpp"
#include "analysis/gcode_encoder.hpp"
#include "analysis/toolpath_facts.hpp"
#include "project_error.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::analysis {
namespace {

using Json = nlohmann::ordered_json;
using testing::BgcodeOptions;

// Runs f and returns the text of the ProjectError it throws. Other exception types are not caught,
// so they fail the test instead of passing as a message.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const ProjectError& e) {
    return e.what();
  }
  return "(no error)";
}

// What the payload's layout says its length is.
std::size_t expected_payload_size(const Toolpath& path) {
  // The file head: four bytes of magic and a 32-bit layer count.
  std::size_t size = 8;
  // A layer has a 12-byte head (Z, height, segment count), then 16 bytes of coordinates and one
  // kind byte for each segment, padded to a multiple of four. Five segments give 12 + 85 + 3 = 100
  // bytes; the outer % 4 keeps the padding at 0 rather than 4 when the count already divides by
  // four.
  for (const Layer& layer : path.layers) size += 12 + 17 * layer.segments() + (4 - layer.segments() % 4) % 4;
  return size;
}

const std::filesystem::path PRUSA = testing::fixture_path("gcode/prusa_box.gcode");

TEST(SlicedOutput, RealPrusaSlicerGcode) {
  EXPECT_EQ(plates_in_output(PRUSA), std::vector<std::string>{"1"});
  Toolpath path = read(PRUSA, "3");  // a plain file has one plate, whatever is asked
  Json f = facts(path);
  EXPECT_EQ(f["layer_count"], 8);
  EXPECT_EQ(f["first_layer_height"], 0.3);
  EXPECT_EQ(f["layer_heights"], Json{0.3});
  EXPECT_EQ(f["top_z"], 2.4);
  // The M73 lines give 2 here, while the estimate of 179 seconds below rounds to 3, so the two
  // numbers show which source was used.
  EXPECT_EQ(f["total_min"], 2);
  // Without M73 lines (the RepRap flavour writes none) the slicer's own estimate at the end of the
  // file gives the time: 2m 59s.
  std::string without_m73;
  std::istringstream lines(testing::read_file(PRUSA));
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("M73")) without_m73 += line + "\n";
  EXPECT_EQ(parse(without_m73).total_min, 3);
  // The plate is centred at 100, 100 and is 16 mm wide; the skirt lies around it.
  const Json& box = f["bbox"];
  // The box is min X, min Y, max X, max Y. The part itself spans X 92 to 108, so extrusion beyond
  // both sides proves that the skirt counts, and the outer limits of 80 and 120 catch stray moves.
  EXPECT_TRUE(box[0] < 92.0 && box[0] > 80.0 && box[2] > 108.0 && box[2] < 120.0) << box.dump();
  std::vector<std::string> kinds;
  for (const Json& total : f["totals"]) kinds.push_back(total["kind"]);
  for (const char* kind : {"outer_wall", "inner_wall", "sparse_infill", "solid_infill", "top_surface", "skirt_brim"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  for (const Json& layer : f["layers"]) EXPECT_GT(layer["extrusion_mm"].get<double>(), 100.0) << layer.dump();
  EXPECT_EQ(payload(path).size(), expected_payload_size(path));
  // Reading by path and parsing the extracted text must agree; comparing the dumps also compares
  // the key order, which ordered_json keeps.
  EXPECT_EQ(facts(parse(gcode_text(PRUSA))).dump(), f.dump());
}

TEST(SlicedOutput, BinaryEncodingsGiveTheFactsOfThePlainFile) {
  const std::string plain = testing::read_file(PRUSA);
  const Toolpath expected = read(PRUSA);
  const std::string expected_facts = facts(expected).dump();
  const std::string expected_payload = payload(expected);
  testing::TempFolder folder;
  // Four compressions, three encodings and two checksum settings make 24 files, written one after
  // another under the same name.
  for (std::uint16_t compression : {0, 1, 2, 3})
    for (std::uint16_t encoding : {0, 1, 2})
      for (bool checksum : {true, false}) {
        BgcodeOptions options{.compression = compression, .encoding = encoding, .checksum = checksum};
        SCOPED_TRACE("compression " + std::to_string(compression) + ", encoding " + std::to_string(encoding) +
                     (checksum ? ", CRC-32" : ""));
        const std::filesystem::path file = folder.path() / "box.bgcode";
        testing::write_file(file, testing::encode_bgcode(plain, options));
        Toolpath binary = read(file);
        EXPECT_EQ(facts(binary).dump(), expected_facts);
        EXPECT_EQ(payload(binary), expected_payload);
        EXPECT_EQ(payload(binary).size(), expected_payload_size(binary));
        // The extracted text is compared byte for byte for encoding 0; the other two are held to
        // equal facts and payload.
        if (encoding == 0) {
          EXPECT_EQ(gcode_text(file), plain);
        }
      }
}

TEST(SlicedOutput, DamagedBinaryGcodeIsRefusedInWords) {
  std::string file_bytes = testing::encode_bgcode(testing::read_file(PRUSA), {.compression = 3, .encoding = 2});
  // Flips one bit a third of the way into the file, leaving its length as it was, so the damage
  // has to be found from the content.
  file_bytes[file_bytes.size() / 3] ^= 0x04;
  testing::TempFolder folder;
  testing::write_file(folder.path() / "box.bgcode", file_bytes);
  // rfind with start position 0 tests for a prefix, which leaves the block number and the rest of
  // the message open.
  EXPECT_EQ(error_of([&] { read(folder.path() / "box.bgcode"); }).rfind("The sliced file is damaged: block ", 0), 0u);
  EXPECT_EQ(error_of([&] { read(folder.path() / "missing.gcode"); }),
            "The sliced file missing.gcode cannot be opened: No such file or directory.");
}

class TwoPlates : public ::testing::Test {
 protected:
  // The archives are made once for the suite and shared. ASSERT_EQ works here because the function
  // returns void; it stops with the script's output when Python fails.
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder;
    auto run = testing::run_program({"python3", testing::fixture_path("gcode/make_sliced_3mf.py").string(), folder_->path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::filesystem::path file(const char* name) { return folder_->path() / name; }
  static testing::TempFolder* folder_;
};
testing::TempFolder* TwoPlates::folder_ = nullptr;

// dump() writes 40.0 with its decimal, so one string list checks kind, rounded length and order
// together.
std::vector<std::string> kinds_with_mm(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(item["kind"].get<std::string>() + " " + item["mm"].dump());
  return out;
}

TEST_F(TwoPlates, ListsAndReadsEachPlate) {
  const auto archive = file("two_plates.gcode.3mf");
  EXPECT_EQ(plates_in_output(archive), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(gcode_text(archive), testing::read_file(testing::fixture_path("gcode/bambu_plate_1.gcode")));
  EXPECT_EQ(gcode_text(archive, "0"), gcode_text(archive, "1"));
  EXPECT_EQ(gcode_text(archive, "2"), testing::read_file(testing::fixture_path("gcode/bambu_plate_2.gcode")));

  Toolpath first = read(archive, "1");
  Json f = facts(first);
  EXPECT_EQ(f["layer_count"], 3);
  EXPECT_EQ(f["layer_heights"], Json{0.2});
  EXPECT_EQ(f["top_z"], 0.6);
  EXPECT_EQ(f["total_min"], 12);
  EXPECT_EQ(f["bbox"], (Json{20.0, 20.0, 40.0, 42.0}));  // the arcs' bulges leave it
  // The lengths are rounded separately: the totals below add up to 112.5, not 112.6.
  EXPECT_EQ(f["extrusion_mm"], 112.6);
  EXPECT_EQ(f["travel_mm"], 106.4);
  EXPECT_EQ(kinds_with_mm(f["totals"]), (std::vector<std::string>{"skirt_brim 40.0", "sparse_infill 24.1", "outer_wall 20.7",
                                                                   "inner_wall 15.7", "top_surface 12.0"}));
  std::vector<Json> starts, travel, segments;
  for (const Json& layer : f["layers"]) {
    starts.push_back(layer["start_min"]);
    travel.push_back(layer["travel_mm"]);
  }
  // The total of 12 minutes less the remaining time at each layer: 8, 6 and 1 minutes left give 4,
  // 6 and 11.
  EXPECT_EQ(starts, (std::vector<Json>{4, 6, 11}));
  EXPECT_EQ(travel, (std::vector<Json>{68.7, 0.0, 37.7}));  // the spiral lift draws nothing
  EXPECT_EQ(f["layers"][2]["height"], 0.2);                 // from the Z step
  EXPECT_EQ(first.layers[0].segments(), 1u + 2 + 1 + 16 + 1 + 3);
  EXPECT_EQ(payload(first).size(), expected_payload_size(first));

  Toolpath second = read(archive, "2");
  Json g = facts(second, std::pair{256.0, 256.0});
  EXPECT_EQ(g["layer_count"], 2);
  EXPECT_EQ(g["layer_heights"], (Json{0.2, 0.28}));
  EXPECT_EQ(g["first_layer_height"], 0.28);
  EXPECT_EQ(g["total_min"], 3);
  EXPECT_EQ(g["bbox"], (Json{100.0, 100.0, 110.0, 110.0}));
  EXPECT_EQ(kinds_with_mm(g["totals"]),
            (std::vector<std::string>{"outer_wall 30.0", "bridge 10.0", "gap_fill 7.1", "other 1.0"}));
  EXPECT_EQ(g["layers"][1]["travel_mm"], 1.0);  // going back in absolute E is a wipe
  EXPECT_EQ(g["plate_size"], (Json{256.0, 256.0}));
  EXPECT_EQ(payload(second).size(), expected_payload_size(second));
}

TEST_F(TwoPlates, ErrorsInWords) {
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> plate;
    std::string message;
  };
  const Case cases[] = {
      {file("two_plates.gcode.3mf"), "3", "The sliced file holds no plate 3."},
      {file("two_plates.gcode.3mf"), "x", "The sliced file holds no plate x."},
      {file("no_gcode.gcode.3mf"), std::nullopt, "The sliced file holds no G-code."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { read(c.path, c.plate); }), c.message);
    EXPECT_EQ(error_of([&] { gcode_text(c.path, c.plate); }), c.message);
  }
  // Listing an archive without G-code is not an error; reading from it is.
  EXPECT_TRUE(plates_in_output(file("no_gcode.gcode.3mf")).empty());
  // The bytes are the signature that opens a zip entry, with nonsense after them, and the
  // extension is in upper case. The name is new, so the shared archives stay untouched.
  testing::write_file(file("broken.3MF"), "PK\x03\x04 not really an archive");
  EXPECT_NE(error_of([&] { plates_in_output(file("broken.3MF")); }), "(no error)");
}

}  // namespace
}  // namespace tolvane::analysis
