// Auto-orient on generated meshes of about half a million triangles (the size of a large object),
// best of 3, with the overhang report and the outline from above on the same meshes for scale.
// Usage: bench_orient [thousands of triangles]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "geometry/mesh.hpp"
#include "geometry/orientation.hpp"
#include "geometry/outline.hpp"
#include "geometry/overhang.hpp"

namespace {

using tolvane::bench::cut_ball;
using tolvane::bench::fine_box;

using tolvane::geometry::Mesh;
using tolvane::geometry::Rows9;
using tolvane::geometry::Vec3;

Rows9 turn_about_x(double degrees) {
  double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  return {1, 0, 0, 0, c, s, 0, -s, c};
}

Rows9 turn_about_z(double degrees) {
  double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  return {c, s, 0, -s, c, 0, 0, 0, 1};
}

// Takes the mesh by value and turns that copy in place; the triangles hold indices, so they stay
// valid.
Mesh turned(Mesh mesh, const Rows9& rows) {
  for (Vec3& v : mesh.vertices) v = tolvane::geometry::rotate_point(rows, v);
  return mesh;
}

double best_of_3(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

std::string direction(const std::optional<Vec3>& v) {
  if (!v) return "stays";
  char text[80];
  std::snprintf(text, sizeof text, "(%.4f, %.4f, %.4f)", (*v)[0], (*v)[1], (*v)[2]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  double thousands = argc > 1 ? std::atof(argv[1]) : 500;
  auto triangles = static_cast<std::uint32_t>(thousands * 1000);
  // Turned about two axes, so that the expected direction lies along none of the coordinate axes.
  const Rows9 tilt = tolvane::geometry::matmul9(turn_about_x(35), turn_about_z(20));

  struct Input {
    const char* name;
    Mesh mesh;
    Vec3 expected;  // up to sign for the box, whose two largest sides are equal
  };
  // Two triangles for each slice of a ring: 500,000 / 2,000 gives 250 rings, and small requests
  // still get one.
  std::uint32_t slices = 1000, rings = std::max<std::uint32_t>(1, triangles / (2 * slices));
  // Twelve triangles for each grid square: 500,000 gives 204, which makes 499,392.
  auto grid = static_cast<std::uint32_t>(std::sqrt(triangles / 12.0));
  std::vector<Input> inputs;
  // Before the turn, the flat side of the ball and the bottom of the box face (0, 0, -1). Mesh and
  // expected direction must be turned by the same `tilt`, or the last column would compare
  // unrelated directions.
  inputs.push_back({"tilted ball cut flat", turned(cut_ball(slices, rings), tilt), tolvane::geometry::rotate_point(tilt, {0, 0, -1})});
  inputs.push_back({"tilted fine box", turned(fine_box(grid), tilt), tolvane::geometry::rotate_point(tilt, {0, 0, -1})});

  // The identity, because the vertices have been turned already; passing the tilt here would apply
  // it twice.
  const tolvane::geometry::Transform12 as_it_lies = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::printf("%-22s %10s %10s %12s %12s %12s  %s\n", "mesh", "triangles", "vertices", "orient s", "overhang s",
              "outline s", "down direction (expected)");
  for (const Input& input : inputs) {
    const Mesh& m = input.mesh;
    std::optional<Vec3> down;
    // The three rounds search the same input, so it does not matter which of them leaves its
    // answer in `down`.
    double orient = best_of_3([&] { down = tolvane::geometry::best_down_direction(m.vertices, m.triangles); });
    double overhang = best_of_3([&] { (void)tolvane::geometry::overhang_report(m.vertices, m.triangles, as_it_lies, 45); });
    double outline = best_of_3([&] { (void)tolvane::geometry::convex_hull_xy(m.vertices); });
    std::printf("%-22s %10zu %10zu %12.3f %12.3f %12.3f  %s (%s)\n", input.name, m.triangles.size(), m.vertices.size(),
                orient, overhang, outline, direction(down).c_str(), direction(input.expected).c_str());
  }
  // Printed as a reminder beside the table; the times are not compared with it, and the exit code
  // is 0 either way.
  std::printf("target: auto-orient of a 500,000-triangle object under 1.5 s\n");
  return 0;
}
