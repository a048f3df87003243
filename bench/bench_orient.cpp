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

#include "geometry/mesh.hpp"
#include "geometry/orientation.hpp"
#include "geometry/outline.hpp"
#include "geometry/overhang.hpp"

namespace {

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

// A ball of radius 20 mm with its bottom cut off flat at -12 mm: `slices` around, `rings` from
// the top pole down to the cut, 2 x slices x rings triangles, wound counter-clockwise from outside.
Mesh cut_ball(std::uint32_t slices, std::uint32_t rings) {
  const double r = 20, lowest_polar = std::acos(-0.6);
  Mesh mesh;
  mesh.vertices.push_back({0, 0, r});
  for (std::uint32_t k = 1; k <= rings; ++k) {
    double polar = lowest_polar * k / rings;
    for (std::uint32_t j = 0; j < slices; ++j) {
      double around = 2 * M_PI * j / slices;
      mesh.vertices.push_back({r * std::sin(polar) * std::cos(around), r * std::sin(polar) * std::sin(around),
                               r * std::cos(polar)});
    }
  }
  const auto centre = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back({0, 0, r * std::cos(lowest_polar)});
  auto at = [&](std::uint32_t ring, std::uint32_t j) { return 1 + (ring - 1) * slices + j % slices; };
  for (std::uint32_t j = 0; j < slices; ++j) mesh.triangles.push_back({0, at(1, j), at(1, j + 1)});
  for (std::uint32_t k = 1; k < rings; ++k)
    for (std::uint32_t j = 0; j < slices; ++j) {
      mesh.triangles.push_back({at(k, j), at(k + 1, j), at(k + 1, j + 1)});
      mesh.triangles.push_back({at(k, j), at(k + 1, j + 1), at(k, j + 1)});
    }
  for (std::uint32_t j = 0; j < slices; ++j) mesh.triangles.push_back({centre, at(rings, j + 1), at(rings, j)});
  return mesh;
}

// A 40 x 30 x 20 mm box whose every side is a grid x grid mesh of squares cut in two.
Mesh fine_box(std::uint32_t grid) {
  const Vec3 size = {40, 30, 20};
  Mesh mesh;
  // Each side: the axis it faces, the direction, and two in-plane axes ordered so that u x v points out.
  struct Side {
    int normal, u, v;
    bool high;
  };
  const Side sides[] = {{2, 1, 0, false}, {2, 0, 1, true}, {1, 0, 2, false}, {1, 2, 0, true}, {0, 2, 1, false}, {0, 1, 2, true}};
  for (const Side& side : sides) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (std::uint32_t i = 0; i <= grid; ++i)
      for (std::uint32_t j = 0; j <= grid; ++j) {
        Vec3 p{};
        p[side.normal] = side.high ? size[side.normal] : 0;
        p[side.u] = size[side.u] * i / grid;
        p[side.v] = size[side.v] * j / grid;
        mesh.vertices.push_back(p);
      }
    auto at = [&](std::uint32_t i, std::uint32_t j) { return base + i * (grid + 1) + j; };
    for (std::uint32_t i = 0; i < grid; ++i)
      for (std::uint32_t j = 0; j < grid; ++j) {
        mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  }
  return mesh;
}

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
  const Rows9 tilt = tolvane::geometry::matmul9(turn_about_x(35), turn_about_z(20));

  struct Input {
    const char* name;
    Mesh mesh;
    Vec3 expected;  // up to sign for the box, whose two largest sides are equal
  };
  std::uint32_t slices = 1000, rings = std::max<std::uint32_t>(1, triangles / (2 * slices));
  auto grid = static_cast<std::uint32_t>(std::sqrt(triangles / 12.0));
  std::vector<Input> inputs;
  inputs.push_back({"tilted ball cut flat", turned(cut_ball(slices, rings), tilt), tolvane::geometry::rotate_point(tilt, {0, 0, -1})});
  inputs.push_back({"tilted fine box", turned(fine_box(grid), tilt), tolvane::geometry::rotate_point(tilt, {0, 0, -1})});

  const tolvane::geometry::Transform12 as_it_lies = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::printf("%-22s %10s %10s %12s %12s %12s  %s\n", "mesh", "triangles", "vertices", "orient s", "overhang s",
              "outline s", "down direction (expected)");
  for (const Input& input : inputs) {
    const Mesh& m = input.mesh;
    std::optional<Vec3> down;
    double orient = best_of_3([&] { down = tolvane::geometry::best_down_direction(m.vertices, m.triangles); });
    double overhang = best_of_3([&] { (void)tolvane::geometry::overhang_report(m.vertices, m.triangles, as_it_lies, 45); });
    double outline = best_of_3([&] { (void)tolvane::geometry::convex_hull_xy(m.vertices); });
    std::printf("%-22s %10zu %10zu %12.3f %12.3f %12.3f  %s (%s)\n", input.name, m.triangles.size(), m.vertices.size(),
                orient, overhang, outline, direction(down).c_str(), direction(input.expected).c_str());
  }
  std::printf("target: auto-orient of a 500,000-triangle object under 1.5 s\n");
  return 0;
}
