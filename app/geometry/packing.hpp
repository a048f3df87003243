// Arrange: packing rectangular footprints onto one plate without overlapping, for arranging a
// plate, placing copies and placing imported objects.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace tolvane::geometry {

// Air between packed footprints and between rows. Messages quote it, so it belongs to what the
// user hears.
inline constexpr double ARRANGE_GAP_MM = 10.0;
// Free border kept along every plate edge.
inline constexpr double ARRANGE_MARGIN_MM = 5.0;

// What an object covers seen from above, in millimetres: width along X, depth along Y.
struct Footprint {
  double width = 0;
  double depth = 0;
};

// A plate-local centre; the plate's front-left corner is (0, 0).
struct Spot {
  double x = 0;
  double y = 0;
  bool operator==(const Spot&) const = default;
};

// An excluded rectangle in the plate's front-left corner (some plates cannot be printed there).
struct KeepOut {
  double width = 0;
  double depth = 0;
};

// One spot per footprint, in the order given, or nothing when they do not all fit.
//
// Shelf packing: the largest footprints first (equal areas keep their given order), left to right
// in rows from the front, each standing at the front edge of its row; the whole bundle is then
// centred on the plate. When the bundle's front-left corner falls in the keep-out corner, it moves
// back behind the corner, else to the right of it, else nothing fits. Moving past the corner
// keeps half a gap of air to it and still keeps the margin along the far edge.
//
// No footprints: an empty list. A footprint with a negative or non-finite size fits nowhere.
std::optional<std::vector<Spot>> arrange_rects(std::span<const Footprint> sizes, double plate_w, double plate_d,
                                               double gap = ARRANGE_GAP_MM, double margin = ARRANGE_MARGIN_MM,
                                               std::optional<KeepOut> keepout = std::nullopt);

}  // namespace tolvane::geometry
