// Bambu-format projects written from a table: objects built of boxes (or any mesh) at given
// places, plates with settings of their own, and project settings. The files are laid out as the
// slicer writes them (each mesh in its own sub-file, named through a component), so the session
// reads them as it reads a real project. Used by the tests, the benchmarks and the fuzz targets;
// it links nothing of the test framework.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/mesh.hpp"
#include "geometry/transforms.hpp"
#include "zip/entries.hpp"

namespace tolvane::testing {

struct TableObject {
  std::string name;
  // The mesh, in the object's own coordinates: closed boxes (min x, y, z, max x, y, z), each
  // wound counter-clockwise from outside; or, when `mesh` is set, that mesh instead.
  std::vector<geometry::Box> boxes;
  std::optional<geometry::Mesh> mesh;
  // The item transform: the nine numbers and the position in world millimetres.
  geometry::Rows9 rows = geometry::IDENTITY9;
  geometry::Vec3 position{0, 0, 0};
  // Per-object setting overrides, in order.
  std::vector<std::pair<std::string, std::string>> overrides;
  // The plate holding the object; empty for none.
  std::string plate = "1";
  // When set, replaces the whole <mesh> element's inside in the sub-file (for damaged meshes).
  std::optional<std::string> raw_mesh;
};

struct TablePlate {
  std::string id = "1";
  // Written into the plate's block only when not empty.
  std::string print_sequence;
  std::string spiral_mode;
};

struct TableProject {
  std::vector<TableObject> objects;
  std::vector<TablePlate> plates = {TablePlate{}};
  // The project settings, in file order; each a text or a list of texts.
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};

// The object's mesh: its `mesh`, else its boxes.
geometry::Mesh mesh_of(const TableObject& object);
// Closed boxes as one mesh, eight corners and twelve triangles each.
geometry::Mesh boxes_mesh(const std::vector<geometry::Box>& boxes);
// A closed cylinder standing on z = 0 at (0, 0): `sides` around, radius and height in mm.
geometry::Mesh cylinder_mesh(int sides, double radius, double height);

// The project's entries, object k having object id 2k + 2 and its mesh in sub-file
// "3D/Objects/object_<k + 1>.model".
zip::ZipEntries table_project_entries(const TableProject& project);
void write_table_project(const std::filesystem::path& path, const TableProject& project);

// The object's mesh at its place, as a binary STL: what another program reads as the same
// object standing where the project puts it.
void write_world_stl(const std::filesystem::path& path, const TableObject& object);

}  // namespace tolvane::testing
