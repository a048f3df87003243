// The warnings before slicing over any setting values ("nan", "1e999", "52.5%", empty lists) and
// small random meshes of boxes, placed by any transform, on any plates: never a crash, and no
// number in a sentence may read "nan", "inf" or a negative ("-0" among them). Every warning names
// an object of the project, and every object left unchecked is one of them.
//
// Input: a byte for the number of objects; per object a byte of flags (bit 0: turned and sized by
// nine numbers that follow; bit 1: an unreadable mesh; bits 2-3: its plate, 0 for none), a byte
// for its number of boxes, six numbers per box, three for its position, and two bytes choosing its
// own support switch and threshold; then a byte for the number of plates and two bytes per plate
// (its print sequence and spiral mode); then one byte per setting key choosing its value. Numbers
// are one byte (a quarter millimetre from -10 mm) or a marker for an unusual value.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/preflight.hpp"
#include "fuzz_check.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/table_project.hpp"

namespace {

using namespace tolvane;
using Json = nlohmann::ordered_json;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  double number() {
    const std::uint8_t tag = byte();
    switch (tag) {
      case 0xF0: return std::numeric_limits<double>::quiet_NaN();
      case 0xF1: return std::numeric_limits<double>::infinity();
      case 0xF2: return -std::numeric_limits<double>::infinity();
      case 0xF3: return 1e300;
      case 0xF4: return -0.0;
      case 0xF5: return 1e-300;
      case 0xF6: return 0.5;
      case 0xF7: return 1e6 * (1 + byte());
      default: return tag / 4.0 - 10;
    }
  }
};

// Setting values as files have them, the awkward ones first.
Json value(std::uint8_t pick) {
  static const Json values[] = {
      nullptr, "nan", "1e999", "52.5%", Json::array(), "", "inf", "-inf", "-0", "0", "1", "true", "on", "by object",
      " By Object ", "by layer", "90", "45", "30", "0.5", "-3", "250", "120", "25", "20", "3", "no_brim", "auto_brim",
      "outer_only", Json::array({"35"}), Json::array({"nan", "1"}), 35, 1e308, "1e-320", "  7  ", "0x10", "2",
      Json::array({Json::array()}), true};
  return values[pick % std::size(values)];
}

constexpr const char* KEYS[] = {
    "enable_support", "support_threshold_angle", "print_sequence", "extruder_clearance_height_to_rod",
    "extruder_clearance_height_to_lid", "extruder_clearance_dist_to_rod", "extruder_clearance_max_radius",
    "extruder_clearance_radius", "spiral_mode", "printable_height", "brim_type", "raft_layers", "support_material",
    "support_material_threshold", "complete_objects", "extruder_clearance_height", "spiral_vase", "max_print_height"};

testing::TableProject project_from(Reader& in) {
  testing::TableProject project;
  const int objects = in.byte() % 7;
  for (int k = 0; k < objects; ++k) {
    testing::TableObject object;
    object.name = "Object " + std::to_string(k);
    const std::uint8_t flags = in.byte();
    if (flags & 1)
      for (double& row : object.rows) row = in.number();
    const int boxes = 1 + in.byte() % 3;
    for (int b = 0; b < boxes; ++b) {
      geometry::Box box;
      for (double& corner : box) corner = in.number();
      object.boxes.push_back(box);
    }
    for (double& coordinate : object.position) coordinate = in.number();
    if (flags & 2) object.raw_mesh = "<vertices><vertex x=\"1\" y=\"nan\" z=\"0\"/></vertices>";
    const int plate = (flags >> 2) & 3;
    object.plate = plate == 0 ? "" : std::to_string(plate);
    const Json support = value(in.byte()), threshold = value(in.byte());
    if (support.is_string()) object.overrides.emplace_back("enable_support", support.get<std::string>());
    if (threshold.is_string()) object.overrides.emplace_back("support_threshold_angle", threshold.get<std::string>());
    project.objects.push_back(std::move(object));
  }
  project.plates.clear();
  const int plates = in.byte() % 4;
  for (int p = 1; p <= plates; ++p) {
    const Json sequence = value(in.byte()), spiral = value(in.byte());
    project.plates.push_back({std::to_string(p), sequence.is_string() ? sequence.get<std::string>() : "",
                              spiral.is_string() ? spiral.get<std::string>() : ""});
  }
  for (const char* key : KEYS)
    if (Json v = value(in.byte()); !v.is_null()) project.settings[key] = v;
  return project;
}

// A number in a sentence reads as digits, never as "nan", "inf" or with a minus sign.
void check_words(const std::string& text) {
  FUZZ_CHECK(text.find("nan") == std::string::npos, text);
  FUZZ_CHECK(text.find("inf") == std::string::npos, text);
  for (std::size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 1))
    FUZZ_CHECK(at + 1 >= text.size() || !(text[at + 1] >= '0' && text[at + 1] <= '9'), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const testing::TableProject table = project_from(in);
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tolvane-fuzz-preflight-" + std::to_string(std::random_device{}()) + ".3mf");
  try {
    testing::write_table_project(path, table);
  } catch (const std::exception&) {
    return 0;  // a table the writer cannot write is not the checks' input
  }
  std::unique_ptr<project::ProjectSession> session;
  try {
    session = std::make_unique<project::ProjectSession>(path);
  } catch (const ProjectError&) {
    return 0;
  }
  for (const analysis::PreflightKeys* keys : {&analysis::ORCA_FAMILY_KEYS, &analysis::PRUSA_SLICER_KEYS}) {
    const analysis::Preflight found = analysis::preflight(*session, *keys);
    for (const analysis::Warning& warning : found.warnings) {
      check_words(warning.text);
      if (warning.objectid) {
        bool known = false;
        for (const project::ProjectObject& object : session->objects()) known = known || object.id == *warning.objectid;
        FUZZ_CHECK(known, *warning.objectid);
      } else {
        FUZZ_CHECK(warning.check == "spiral", warning.check);
      }
    }
    for (const std::string& name : found.unchecked) FUZZ_CHECK(name.rfind("Object ", 0) == 0, name);
  }
  return 0;
}
