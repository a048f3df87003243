// A triangle mesh: the shape of one object, as the geometry works on it. Reading one out of a
// project's text is the project code's business (project/mesh_text.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/transforms.hpp"

namespace tolvane::geometry {

struct Mesh {
  std::vector<Vec3> vertices;
  // 0-based vertex indices.
  std::vector<std::array<std::uint32_t, 3>> triangles;
  bool empty() const { return vertices.empty() || triangles.empty(); }
};

}  // namespace tolvane::geometry
