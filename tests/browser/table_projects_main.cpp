// Writes the projects of the browser tests that are made from tables (support/table_project.hpp)
// into the folder given: objects of boxes whose warnings before slicing are known.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "support/table_project.hpp"

using namespace tolvane::testing;

namespace {

TableObject box(std::string name, tolvane::geometry::Box shape, tolvane::geometry::Vec3 position) {
  TableObject object;
  object.name = std::move(name);
  object.boxes = {shape};
  object.position = position;
  return object;
}

// A 10 x 10 x 20 mm pillar under a 40 x 40 x 2 mm cap.
TableObject mushroom(tolvane::geometry::Vec3 position) {
  TableObject object;
  object.name = "Mushroom";
  object.boxes = {{-5, -5, 0, 5, 5, 20}, {-20, -20, 20, 20, 20, 22}};
  object.position = position;
  return object;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: table_projects FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  try {
    std::filesystem::create_directories(folder);
    // Supports off under a wide cap on a narrow foot.
    TableProject overhang;
    overhang.objects = {mushroom({128, 128, 0})};
    overhang.settings = {{"enable_support", "0"}, {"support_threshold_angle", "30"}, {"brim_type", "no_brim"}};
    write_table_project(folder / "preflight_overhang.3mf", overhang);

    // Supports on, printed one object at a time, with a neighbour too close.
    TableProject by_object;
    by_object.objects = {mushroom({100, 128, 0}), box("Bracket <A> & B", {0, 0, 0, 10, 10, 5}, {123, 123, 0})};
    by_object.settings = {{"enable_support", "1"}, {"print_sequence", "by object"}, {"extruder_clearance_radius", "35"},
                          {"brim_type", "outer_only"}, {"layer_height", "0.2"}};
    write_table_project(folder / "preflight_by_object.3mf", by_object);

    // Nothing to warn about.
    TableProject clean;
    clean.objects = {box("Cube", {-10, -10, 0, 10, 10, 20}, {100, 100, 0}), box("Tile", {0, 0, 0, 30, 30, 5}, {150, 150, 0})};
    clean.settings = {{"enable_support", "1"}, {"print_sequence", "by layer"}, {"printable_height", "250"},
                      {"brim_type", "auto_brim"}, {"layer_height", "0.2"}};
    write_table_project(folder / "preflight_clean.3mf", clean);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "table_projects: %s\n", error.what());
    return 1;
  }
  return 0;
}
