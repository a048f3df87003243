/*
 * Builds small print projects from tables of objects and plates, so that a test works on a file
 * whose meshes, placement and settings it chose. table_project_entries makes the text of the
 * entries, and write_table_project saves them as an archive. The entries refer to each other by id
 * and path, worked out from an object's index k by object_id, mesh_id and mesh_entry, so the texts
 * agree as long as they all go through these three. write_world_stl writes one object as STL,
 * already moved to its place.
 */
#include "support/table_project.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "project/edit_bambu_3mf.hpp"
#include "project/object_ops.hpp"
#include "project/project_text.hpp"

namespace tolvane::testing {
namespace {

using geometry::Mesh;
using Json = nlohmann::ordered_json;

std::string attribute(std::string_view text) { return project::escape_attribute(text); }

std::string num(double value) { return project::fmt_num(value); }

// Leaves the model element open for the caller to close. The prefix p is named as required because
// a reader has to follow p:path to find the meshes.
const char* const MODEL_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:BambuStudio=\"http://schemas.bambulab.com/package/2021\" "
    "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" requiredextensions=\"p\">\n";

std::string mesh_lines(const Mesh& mesh) {
  std::string text = "    <vertices>\n";
  for (const geometry::Vec3& v : mesh.vertices)
    text += "     <vertex x=\"" + num(v[0]) + "\" y=\"" + num(v[1]) + "\" z=\"" + num(v[2]) + "\"/>\n";
  text += "    </vertices>\n    <triangles>\n";
  for (const auto& t : mesh.triangles)
    text += "     <triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
            std::to_string(t[2]) + "\"/>\n";
  return text + "    </triangles>\n";
}

// A 3MF placement is twelve numbers, the nine of the matrix and then the move, so a position of
// 128, 128, 0 fills the last three. write_world_stl puts its numbers in the same order.
std::string transform_text(const TableObject& object) {
  std::string text;
  for (double value : object.rows) text += num(value) + " ";
  return text + num(object.position[0]) + " " + num(object.position[1]) + " " + num(object.position[2]);
}

// Index 2 gives "00000002-" followed by `rest`, 36 characters in all. Elements that share an index
// stay apart because each kind passes a `rest` of its own.
std::string uuid(int index, const char* rest) {
  char text[64];
  std::snprintf(text, sizeof text, "%08x-%s", index, rest);
  return text;
}

// Objects take the even ids and their meshes the odd ones, so the two never meet: k = 0 gives 2
// and 1, k = 1 gives 4 and 3.
int object_id(std::size_t k) { return static_cast<int>(2 * k + 2); }
int mesh_id(std::size_t k) { return static_cast<int>(2 * k + 1); }
std::string mesh_entry(std::size_t k) { return "3D/Objects/object_" + std::to_string(k + 1) + ".model"; }

// An object here holds no triangles, just a component pointing at its mesh in another entry. The
// component's transform stays the identity, so the build item alone places the object.
std::string main_model(const TableProject& project) {
  std::string text = std::string(MODEL_HEAD) +
                     " <metadata name=\"Application\">BambuStudio-02.08.02.61</metadata>\n"
                     " <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n <resources>\n";
  for (std::size_t k = 0; k < project.objects.size(); ++k)
    text += "  <object id=\"" + std::to_string(object_id(k)) + "\" p:UUID=\"" +
            uuid(object_id(k), "61cb-4c03-9d28-80fed5dfa1dc") +
            "\" type=\"model\">\n   <components>\n    <component p:path=\"/" + mesh_entry(k) + "\" objectid=\"" +
            std::to_string(mesh_id(k)) + "\" p:UUID=\"" + uuid(mesh_id(k) << 16, "b206-40ff-9872-83e8017abed1") +
            "\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n   </components>\n  </object>\n";
  text += " </resources>\n <build p:UUID=\"2c7c17d8-22b5-4d84-8835-1976022ea369\">\n";
  for (std::size_t k = 0; k < project.objects.size(); ++k)
    text += "  <item objectid=\"" + std::to_string(object_id(k)) + "\" p:UUID=\"" +
            uuid(object_id(k), "b1ec-4553-aec9-835e5b724bb4") + "\" transform=\"" +
            transform_text(project.objects[k]) + "\" printable=\"1\"/>\n";
  return text + " </build>\n</model>\n";
}

// raw_mesh goes in as it stands, without escaping, in place of the vertices and triangles, so a
// test can write markup that mesh_lines would not. The build is empty because the main model does
// the placing.
std::string mesh_file(const TableProject& project, std::size_t k) {
  const TableObject& object = project.objects[k];
  return std::string(MODEL_HEAD) + " <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n <resources>\n  <object id=\"" +
         std::to_string(mesh_id(k)) + "\" p:UUID=\"" + uuid(mesh_id(k) << 16, "81cb-4c03-9d28-80fed5dfa1dc") +
         "\" type=\"model\">\n   <mesh>\n" + (object.raw_mesh ? *object.raw_mesh : mesh_lines(mesh_of(object))) +
         "   </mesh>\n  </object>\n </resources>\n <build/>\n</model>\n";
}

// Uses the ids of main_model again: the object's own and, for its part, the mesh id that its
// component names.
std::string model_settings(const TableProject& project) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  for (std::size_t k = 0; k < project.objects.size(); ++k) {
    const TableObject& object = project.objects[k];
    text += "  <object id=\"" + std::to_string(object_id(k)) + "\">\n    <metadata key=\"name\" value=\"" +
            attribute(object.name) + "\"/>\n    <metadata key=\"extruder\" value=\"1\"/>\n";
    for (const auto& [key, value] : object.overrides)
      text += "    <metadata key=\"" + attribute(key) + "\" value=\"" + attribute(value) + "\"/>\n";
    text += "    <part id=\"" + std::to_string(mesh_id(k)) + "\" subtype=\"normal_part\">\n      <metadata key=\"name\" value=\"" +
            attribute(object.name) +
            "\"/>\n      <metadata key=\"matrix\" value=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"/>\n    </part>\n  </object>\n";
  }
  for (const TablePlate& plate : project.plates) {
    text += "  <plate>\n    <metadata key=\"plater_id\" value=\"" + attribute(plate.id) +
            "\"/>\n    <metadata key=\"plater_name\" value=\"\"/>\n    <metadata key=\"locked\" value=\"false\"/>\n";
    if (!plate.print_sequence.empty())
      text += "    <metadata key=\"print_sequence\" value=\"" + attribute(plate.print_sequence) + "\"/>\n";
    if (!plate.spiral_mode.empty())
      text += "    <metadata key=\"spiral_mode\" value=\"" + attribute(plate.spiral_mode) + "\"/>\n";
    for (std::size_t k = 0; k < project.objects.size(); ++k) {
      // Matching is by plate id alone: an object naming a plate that is not in the table is still
      // in the build but belongs to no plate here.
      if (project.objects[k].plate != plate.id) continue;
      // Instance 0 is the one build item the object has. The identify_id is 100 above the object
      // id, so objects 2 and 4 get 102 and 104.
      text += "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + std::to_string(object_id(k)) +
              "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"identify_id\" value=\"" +
              std::to_string(100 + object_id(k)) + "\"/>\n    </model_instance>\n";
    }
    text += "  </plate>\n";
  }
  return text + "</config>\n";
}

std::string relationships(const TableProject& project) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
  for (std::size_t k = 0; k < project.objects.size(); ++k)
    text += " <Relationship Target=\"/" + mesh_entry(k) + "\" Id=\"rel-" + std::to_string(k + 1) + "\" Type=\"" +
            std::string(project::MODEL_RELATIONSHIP_TYPE) + "\"/>\n";
  return text + "</Relationships>\n";
}

// Shifting gives the low byte first whatever the machine's own order: 12 becomes 0c 00 00 00.
void put_le32(std::string& out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((value >> (8 * k)) & 0xff);
}

void put_float(std::string& out, double value) {
  const float f = static_cast<float>(value);
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof f);
  std::memcpy(&bits, &f, sizeof bits);
  put_le32(out, bits);
}

}  // namespace

// Each box brings eight corners and twelve triangles of its own; boxes that touch or overlap are
// not joined. A box lists its lower x, y and z and then its upper ones; swapping the two on one
// axis would turn its faces inside out.
Mesh boxes_mesh(const std::vector<geometry::Box>& boxes) {
  Mesh mesh;
  // Corner k has bit 0 for x, bit 1 for y, bit 2 for z; the quads run counter-clockwise seen
  // from outside.
  static constexpr int QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const geometry::Box& box : boxes) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int k = 0; k < 8; ++k)
      mesh.vertices.push_back({box[(k & 1) ? 3 : 0], box[(k & 2) ? 4 : 1], box[(k & 4) ? 5 : 2]});
    for (const auto& q : QUADS) {
      mesh.triangles.push_back({base + q[0], base + q[1], base + q[2]});
      mesh.triangles.push_back({base + q[0], base + q[2], base + q[3]});
    }
  }
  return mesh;
}

// Rim points come in pairs, the bottom one at 2k and the top one at 2k + 1, with the two centres
// last. Four sides give rim vertices 0 to 7, centres 8 and 9, and 16 triangles. It takes at least
// three sides to enclose a volume.
Mesh cylinder_mesh(int sides, double radius, double height) {
  Mesh mesh;
  const auto n = static_cast<std::uint32_t>(sides);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double angle = 2 * std::numbers::pi * k / n;
    mesh.vertices.push_back({radius * std::cos(angle), radius * std::sin(angle), 0});
    mesh.vertices.push_back({radius * std::cos(angle), radius * std::sin(angle), height});
  }
  const std::uint32_t bottom = 2 * n, top = 2 * n + 1;
  mesh.vertices.push_back({0, 0, 0});
  mesh.vertices.push_back({0, 0, height});
  for (std::uint32_t k = 0; k < n; ++k) {
    // The remainder closes the ring: with four sides, k = 3 has a = 6 and b back at 0.
    const std::uint32_t a = 2 * k, b = 2 * ((k + 1) % n);
    // Two triangles for the wall, then one for the bottom and one for the lid, their corners
    // ordered so that all four face outwards.
    mesh.triangles.push_back({a, b, b + 1});
    mesh.triangles.push_back({a, b + 1, a + 1});
    mesh.triangles.push_back({bottom, b, a});
    mesh.triangles.push_back({top, a + 1, b + 1});
  }
  return mesh;
}

// A given mesh wins over the boxes; with neither, the result is empty. raw_mesh is not looked at,
// so it has no effect on the STL.
Mesh mesh_of(const TableObject& object) { return object.mesh ? *object.mesh : boxes_mesh(object.boxes); }

zip::ZipEntries table_project_entries(const TableProject& project) {
  zip::ZipEntries entries;
  entries.set("[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              " <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              " <Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
              "</Types>");
  entries.set("_rels/.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
              " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel-1\" "
              "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n</Relationships>");
  entries.set(std::string(project::MODEL_ENTRY), main_model(project));
  entries.set(std::string(project::MODEL_RELS_ENTRY), relationships(project));
  for (std::size_t k = 0; k < project.objects.size(); ++k) entries.set(mesh_entry(k), mesh_file(project, k));
  entries.set(std::string(project::MODEL_SETTINGS_ENTRY), model_settings(project));
  // A copy, as the project is const. The defaults go in just where a key is absent, so a value the
  // test set stays, even an empty one. Null settings turn into an object at the first assignment.
  Json settings = project.settings;
  if (!settings.contains("printer_settings_id")) settings["printer_settings_id"] = "Bambu Lab X1 Carbon 0.4 nozzle";
  if (!settings.contains("printable_area")) settings["printable_area"] = Json::array({"0x0", "256x0", "256x256", "0x256"});
  entries.set(std::string(project::PROJECT_SETTINGS_ENTRY), settings.dump(4));
  return entries;
}

void write_table_project(const std::filesystem::path& path, const TableProject& project) {
  project::save_entries(path, table_project_entries(project));
}

void write_world_stl(const std::filesystem::path& path, const TableObject& object) {
  const Mesh mesh = mesh_of(object);
  geometry::Transform12 nums{};
  std::copy(object.rows.begin(), object.rows.end(), nums.begin());
  std::copy(object.position.begin(), object.position.end(), nums.begin() + 9);
  // Binary STL is an 80-byte header, a 32-bit count and 50 bytes for each triangle, so a single
  // box takes 84 + 12 * 50 = 684 bytes. A blank header also keeps readers from taking the file for
  // the text form, which begins with "solid".
  std::string out(80, ' ');
  put_le32(out, static_cast<std::uint32_t>(mesh.triangles.size()));
  for (const auto& t : mesh.triangles) {
    const geometry::Vec3 a = geometry::transform_point(nums, mesh.vertices[t[0]]);
    const geometry::Vec3 b = geometry::transform_point(nums, mesh.vertices[t[1]]);
    const geometry::Vec3 c = geometry::transform_point(nums, mesh.vertices[t[2]]);
    geometry::Vec3 n = geometry::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    const double length = std::sqrt(geometry::dot(n, n));
    // A triangle without area has a cross product of length zero and gets a zero normal, which
    // avoids dividing by zero.
    for (double v : n) put_float(out, length > 0 ? v / length : 0);
    for (const geometry::Vec3* p : {&a, &b, &c})
      for (double v : *p) put_float(out, v);
    // The two-byte attribute field that ends each triangle. The length is spelled out because a
    // literal of zero characters would append nothing.
    out += std::string(2, '\0');
  }
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) throw std::runtime_error("could not write " + path.string());
}

}  // namespace tolvane::testing
