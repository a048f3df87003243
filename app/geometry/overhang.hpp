// How much of an object's underside hangs in the air at a given support angle, for the pre-flight
// warnings. This is the rule the slicers apply: a downward face flatter than the threshold angle
// from horizontal needs support (0 degrees is a flat underside, 90 a vertical wall).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "geometry/transforms.hpp"

namespace tolvane::geometry {

// Areas in square millimetres, heights in millimetres above the plate, angles in degrees.
struct OverhangReport {
  double area = 0;       // of the faces that need support
  double total = 0;      // of the whole surface
  double flattest = 90;  // slope from horizontal of the flattest face that needs support
  // The lowest and highest underside among the faces that need support; nothing when none does.
  std::optional<double> lowest;
  std::optional<double> highest;
  double contact = 0;  // of the downward faces resting on the plate
};

// The overhang of a mesh in item coordinates under its twelve-number item transform, seen against
// a support threshold in degrees. Downward faces whose top lies within `contact_mm` of `plate_z`
// rest on the plate (the flatter ones count as contact) and never need support.
//
// Triangles wind counter-clockwise seen from outside. A mirroring transform (negative determinant)
// turns that winding inside out, so faces are judged by their outward side either way.
//
// As with auto-orient, triangles naming an index past the end of `verts` are skipped, and so are
// those without area or too large for their area to be represented. Nothing when no face is
// left.
std::optional<OverhangReport> overhang_report(std::span<const Vec3> verts,
                                              std::span<const std::array<std::uint32_t, 3>> tris,
                                              const Transform12& nums, double threshold_deg, double plate_z = 0,
                                              double contact_mm = 0.5);

}  // namespace tolvane::geometry
