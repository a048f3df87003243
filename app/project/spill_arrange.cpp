// Spill packing: footprints spread over as many plates as they need, largest first, each plate
// taking the longest leading run of the remaining ones that its one-plate packing fits.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "project/object_ops.hpp"
#include "project_error.hpp"

namespace tolvane::project {
namespace {

// A number as printf's "%g" writes it, whatever the locale.
std::string g_number(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

[[noreturn]] void refuse_footprint(const geometry::Footprint& size, double plate_w, double plate_d) {
  throw ProjectError("A footprint of " + g_number(size.width) + " by " + g_number(size.depth) +
                     " mm does not fit a " + g_number(plate_w) + " by " + g_number(plate_d) + " mm plate at all.");
}

// The footprints' positions largest first, equal areas in their given order. An area that is not
// a number sorts last, so the order stays a strict one whatever the sizes.
std::vector<std::size_t> largest_first(std::span<const geometry::Footprint> sizes) {
  std::vector<double> area(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    area[i] = sizes[i].width * sizes[i].depth;
    if (std::isnan(area[i])) area[i] = -std::numeric_limits<double>::infinity();
  }
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) { return area[l] > area[r]; });
  return order;
}

// How one plate is filled: the spots of the longest leading run of `remaining` that fits, or an
// empty list when not even the first one fits alone.
using FillPlate = std::function<std::vector<geometry::Spot>(std::span<const geometry::Footprint> remaining)>;

std::vector<SpillSpot> spill(std::span<const geometry::Footprint> sizes, double plate_w, double plate_d,
                             const FillPlate& fill) {
  const std::vector<std::size_t> order = largest_first(sizes);
  std::vector<geometry::Footprint> sorted;
  sorted.reserve(sizes.size());
  for (std::size_t i : order) sorted.push_back(sizes[i]);

  std::vector<SpillSpot> placed(sizes.size());
  // What each plate takes is a leading run, so what remains is always the tail of `sorted`.
  std::size_t first = 0;
  for (int plate = 0; first < sorted.size(); ++plate) {
    // A plate whose size is not a number holds nothing (the packing would place every footprint on
    // it at a place that is not one either).
    std::vector<geometry::Spot> spots;
    if (std::isfinite(plate_w) && std::isfinite(plate_d))
      spots = fill(std::span<const geometry::Footprint>(sorted).subspan(first));
    if (spots.empty()) refuse_footprint(sorted[first], plate_w, plate_d);
    for (std::size_t j = 0; j < spots.size(); ++j) placed[order[first + j]] = {plate, spots[j]};
    first += spots.size();
  }
  return placed;
}

}  // namespace

std::vector<SpillSpot> spill_arrange(std::span<const geometry::Footprint> sizes, double plate_w, double plate_d,
                                     std::optional<geometry::KeepOut> keepout, const ArrangeFn& arrange_fn) {
  // Any packing may be handed in, so every run is tried, the longest first.
  return spill(sizes, plate_w, plate_d, [&](std::span<const geometry::Footprint> remaining) {
    for (std::size_t n = remaining.size(); n >= 1; --n) {
      std::optional<std::vector<geometry::Spot>> spots = arrange_fn(remaining.first(n), plate_w, plate_d, keepout);
      if (!spots) continue;
      if (spots->size() != n) throw std::logic_error("the one-plate packing gave a spot count other than asked for");
      return std::move(*spots);
    }
    return std::vector<geometry::Spot>{};
  });
}

std::vector<SpillSpot> spill_arrange(std::span<const geometry::Footprint> sizes, double plate_w, double plate_d,
                                     std::optional<geometry::KeepOut> keepout) {
  // Shelf packing of a largest-first run places each footprint where it would stand in any longer
  // run, so a longer run only ever grows the bundle: when a run fits, every shorter one does. The
  // longest that fits is then found by doubling and halving: a plate of n footprints costs a few
  // packings of at most 2n, not one of every run of all the rest (cubic over many plates).
  auto pack = [&](std::span<const geometry::Footprint> run) {
    return geometry::arrange_rects(run, plate_w, plate_d, geometry::ARRANGE_GAP_MM, geometry::ARRANGE_MARGIN_MM,
                                   keepout);
  };
  return spill(sizes, plate_w, plate_d, [&](std::span<const geometry::Footprint> remaining) {
    std::optional<std::vector<geometry::Spot>> best = pack(remaining.first(1));
    if (!best) return std::vector<geometry::Spot>{};
    std::size_t fits = 1, fails = remaining.size() + 1;
    while (fits < remaining.size()) {
      const std::size_t n = std::min(fits * 2, remaining.size());
      std::optional<std::vector<geometry::Spot>> spots = pack(remaining.first(n));
      if (!spots) {
        fails = n;
        break;
      }
      fits = n;
      best = std::move(spots);
    }
    while (fails - fits > 1) {
      const std::size_t n = fits + (fails - fits) / 2;
      std::optional<std::vector<geometry::Spot>> spots = pack(remaining.first(n));
      if (spots) {
        fits = n;
        best = std::move(spots);
      } else {
        fails = n;
      }
    }
    return std::move(*best);
  });
}

}  // namespace tolvane::project
