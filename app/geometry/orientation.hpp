// Auto-orient: which side of an object should lie on the plate.
//
// The answer is a direction to point straight down, or nothing when the object should stay as it
// lies. The thresholds decide when a user's object gets turned, so they are fixed here rather than
// tuned per call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "geometry/transforms.hpp"

namespace tolvane::geometry {

// A unit vector that should point straight down for the most printable lie, or nothing when the
// current lie should stay. `verts` must already be turned and scaled as the object lies on the
// plate (its translation does not matter); triangles wind counter-clockwise seen from outside, so
// that the cross product of (b - a) and (c - a) points out of the object.
//
// Meshes come from users' project files. `shape_of_object` guarantees that every index names one
// of the vertices, `parse_mesh` does not, so any triangle naming an index past the end of `verts`
// is skipped here, as are triangles without area and those too large for their area to be
// represented. Every vertex counts for the lowest level and the bounding box, used by a
// triangle or not. Nothing left to stand on: nothing.
//
// Each candidate costs one pass over the vertices and one over the triangles.
std::optional<Vec3> best_down_direction(std::span<const Vec3> verts, std::span<const std::array<std::uint32_t, 3>> tris);

}  // namespace tolvane::geometry
