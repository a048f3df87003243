// Small hand-built meshes for the geometry tests: boxes whose triangles wind counter-clockwise
// seen from outside, joined and turned as a test needs.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "geometry/mesh.hpp"
#include "geometry/transforms.hpp"

namespace tolvane::geometry::shapes {

// The box from `lo` to `hi`. `sides` is the order its sides are written in, two triangles each:
// x, y, z for the low side along that axis, X, Y, Z for the high side.
inline Mesh box(const Vec3& lo, const Vec3& hi, std::string_view sides = "zZyYxX") {
  Mesh mesh;
  for (int corner = 0; corner < 8; ++corner)
    mesh.vertices.push_back({corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]});
  for (char side : sides) {
    std::array<std::uint32_t, 4> q{};
    switch (side) {
      case 'z': q = {0, 2, 3, 1}; break;
      case 'Z': q = {4, 5, 7, 6}; break;
      case 'y': q = {0, 1, 5, 4}; break;
      case 'Y': q = {2, 6, 7, 3}; break;
      case 'x': q = {0, 4, 6, 2}; break;
      case 'X': q = {1, 3, 7, 5}; break;
    }
    mesh.triangles.push_back({q[0], q[1], q[2]});
    mesh.triangles.push_back({q[0], q[2], q[3]});
  }
  return mesh;
}

// One mesh of several shells, in the order given.
inline Mesh joined(std::initializer_list<Mesh> pieces) {
  Mesh mesh;
  for (const Mesh& piece : pieces) {
    auto offset = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), piece.vertices.begin(), piece.vertices.end());
    for (const auto& t : piece.triangles) mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  }
  return mesh;
}

// A counter-clockwise turn by `degrees` about axis 0 (X), 1 (Y) or 2 (Z), for row vectors.
inline Rows9 turn_about(int axis, double degrees) {
  double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  if (axis == 0) return {1, 0, 0, 0, c, s, 0, -s, c};
  if (axis == 1) return {c, 0, -s, 0, 1, 0, s, 0, c};
  return {c, s, 0, -s, c, 0, 0, 0, 1};
}

inline Mesh turned(Mesh mesh, const Rows9& rows) {
  for (Vec3& v : mesh.vertices) v = rotate_point(rows, v);
  return mesh;
}

}  // namespace tolvane::geometry::shapes
