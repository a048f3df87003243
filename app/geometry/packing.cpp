#include "geometry/packing.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolvane::geometry {

std::optional<std::vector<Spot>> arrange_rects(std::span<const Footprint> sizes, double plate_w, double plate_d,
                                               double gap, double margin, std::optional<KeepOut> keepout) {
  std::vector<Spot> spots(sizes.size());
  if (sizes.empty()) return spots;
  for (const Footprint& size : sizes)
    if (!(size.width >= 0 && size.depth >= 0) || !std::isfinite(size.width) || !std::isfinite(size.depth))
      return std::nullopt;
  const double usable_w = plate_w - 2 * margin, usable_d = plate_d - 2 * margin;

  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
    return sizes[l].width * sizes[l].depth > sizes[r].width * sizes[r].depth;
  });

  double x = 0, y = 0, row_depth = 0, used_w = 0;
  for (std::size_t i : order) {
    const Footprint& f = sizes[i];
    if (f.width > usable_w || f.depth > usable_d) return std::nullopt;
    if (x > 0 && x + f.width > usable_w) {
      y += row_depth + gap;
      x = 0;
      row_depth = 0;
    }
    spots[i] = {x + f.width / 2, y + f.depth / 2};
    x += f.width + gap;
    used_w = std::max(used_w, x - gap);
    row_depth = std::max(row_depth, f.depth);
  }
  const double used_d = y + row_depth;
  if (used_d > usable_d) return std::nullopt;

  double dx = (plate_w - used_w) / 2, dy = (plate_d - used_d) / 2;
  if (keepout && dx < keepout->width && dy < keepout->depth) {
    // The half gap of air to the corner counts against the far margin too; without it a bundle
    // that only just fits would end up in the margin, or past the plate's edge with a wide gap.
    if (keepout->depth + gap / 2 + used_d <= plate_d - margin) {
      dy = keepout->depth + gap / 2;
    } else if (keepout->width + gap / 2 + used_w <= plate_w - margin) {
      dx = keepout->width + gap / 2;
    } else {
      return std::nullopt;
    }
  }
  for (Spot& spot : spots) {
    spot.x += dx;
    spot.y += dy;
  }
  return spots;
}

}  // namespace tolvane::geometry
