// Spill packing over any footprint and plate sizes (zero, negative, NaN, infinite, huge): a
// ProjectError or one place per footprint, on plates numbered from 0 without a gap, each footprint
// inside its plate and clear of the keep-out corner, no two on one plate overlapping. Small inputs
// are also packed by trying every run, which must agree.
//
// Input: a flags byte (bit 0: a keep-out corner follows the plate), the plate's width and depth,
// the keep-out's, then footprints as width and depth until the input ends. Each number is one byte
// below 0xF0 (a size in steps of 2 mm, plus a fraction from the next byte when bit 1 of the flags
// is set) or a marker byte for a special value (see next_number).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "geometry/packing.hpp"
#include "project/object_ops.hpp"
#include "project_error.hpp"

namespace {

using tolvane::geometry::Footprint;
using tolvane::geometry::KeepOut;
using tolvane::project::SpillSpot;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool fractions = false;

  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }

  double next_number() {
    const std::uint8_t tag = byte();
    switch (tag) {
      case 0xF0: return 0.0;
      case 0xF1: return -0.0;
      case 0xF2: return -static_cast<double>(byte());
      case 0xF3: return std::numeric_limits<double>::quiet_NaN();
      case 0xF4: return std::numeric_limits<double>::infinity();
      case 0xF5: return -std::numeric_limits<double>::infinity();
      case 0xF6: return 1e300;
      case 0xF7: return std::numeric_limits<double>::max();
      case 0xF8: return std::numeric_limits<double>::denorm_min();
      case 0xF9: return 1e15 * (1 + byte());
      case 0xFA: {
        double raw = 0;
        std::uint8_t bytes[sizeof raw];
        for (std::uint8_t& b : bytes) b = byte();
        std::memcpy(&raw, bytes, sizeof raw);
        return raw;
      }
      default: break;
    }
    double value = 2.0 * tag;
    if (fractions) value += byte() / 256.0;
    return value;
  }
};

std::string described(const std::vector<Footprint>& sizes, double plate_w, double plate_d) {
  std::string text = "plate " + std::to_string(plate_w) + " x " + std::to_string(plate_d) + ";";
  for (std::size_t i = 0; i < sizes.size() && i < 20; ++i)
    text += " " + std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].depth);
  return text;
}

// Whether [a_lo, a_hi] and [b_lo, b_hi] share more than `slack`.
bool overlap(double a_lo, double a_hi, double b_lo, double b_hi, double slack) {
  return std::min(a_hi, b_hi) - std::max(a_lo, b_lo) > slack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  Reader in{data, size};
  const std::uint8_t flags = in.byte();
  in.fractions = (flags & 2) != 0;
  const double plate_w = in.next_number(), plate_d = in.next_number();
  std::optional<KeepOut> keepout;
  if (flags & 1) {
    const double width = in.next_number();
    keepout = KeepOut{width, in.next_number()};
  }
  std::vector<Footprint> sizes;
  while (!in.done()) {
    const double width = in.next_number();
    sizes.push_back({width, in.next_number()});
  }
  const std::string detail = described(sizes, plate_w, plate_d);

  std::vector<SpillSpot> placed;
  std::string refused;
  try {
    placed = project::spill_arrange(sizes, plate_w, plate_d, keepout);
  } catch (const ProjectError& error) {
    refused = error.what();
    FUZZ_CHECK(refused.starts_with("A footprint of ") && refused.ends_with(" mm plate at all."), refused);
  }

  if (sizes.size() <= 12) {
    project::ArrangeFn every_run = [](std::span<const Footprint> run, double w, double d, std::optional<KeepOut> k) {
      return geometry::arrange_rects(run, w, d, geometry::ARRANGE_GAP_MM, geometry::ARRANGE_MARGIN_MM, k);
    };
    std::vector<SpillSpot> slow;
    std::string slow_refused;
    try {
      slow = project::spill_arrange(sizes, plate_w, plate_d, keepout, every_run);
    } catch (const ProjectError& error) {
      slow_refused = error.what();
    }
    FUZZ_CHECK(slow_refused == refused, detail);
    FUZZ_CHECK(slow.size() == placed.size(), detail);
    for (std::size_t i = 0; i < slow.size(); ++i) {
      // Compared bit for bit apart from NaN, which must not come out at all (checked below).
      FUZZ_CHECK(slow[i].plate == placed[i].plate && slow[i].spot.x == placed[i].spot.x &&
                     slow[i].spot.y == placed[i].spot.y,
                 detail);
    }
  }
  if (!refused.empty()) return 0;

  FUZZ_CHECK(placed.size() == sizes.size(), detail);
  // Rounding at the scale of the plate may close the gap between neighbours by a hair.
  const double slack = 1e-9 * std::max({std::abs(plate_w), std::abs(plate_d), 1.0});
  int plates = 0;
  for (const SpillSpot& place : placed) {
    FUZZ_CHECK(place.plate >= 0, detail);
    plates = std::max(plates, place.plate + 1);
  }
  std::vector<std::vector<std::size_t>> on_plate(static_cast<std::size_t>(plates));
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const SpillSpot& place = placed[i];
    const Footprint& f = sizes[i];
    FUZZ_CHECK(std::isfinite(place.spot.x) && std::isfinite(place.spot.y), detail);
    FUZZ_CHECK(place.spot.x - f.width / 2 >= -slack && place.spot.x + f.width / 2 <= plate_w + slack, detail);
    FUZZ_CHECK(place.spot.y - f.depth / 2 >= -slack && place.spot.y + f.depth / 2 <= plate_d + slack, detail);
    if (keepout && keepout->width > 0 && keepout->depth > 0 && std::isfinite(keepout->width) &&
        std::isfinite(keepout->depth)) {
      FUZZ_CHECK(!(overlap(place.spot.x - f.width / 2, place.spot.x + f.width / 2, 0, keepout->width, slack) &&
                   overlap(place.spot.y - f.depth / 2, place.spot.y + f.depth / 2, 0, keepout->depth, slack)),
                 detail);
    }
    on_plate[static_cast<std::size_t>(place.plate)].push_back(i);
  }
  for (const std::vector<std::size_t>& plate : on_plate) {
    FUZZ_CHECK(!plate.empty(), "a plate index is skipped: " + detail);
    // Sorted by left edge, each footprint is checked against those that start before it ends, so
    // shelf rows cost little; a pile-up at one x is what the check is for.
    std::vector<std::size_t> by_left = plate;
    auto left = [&](std::size_t i) { return placed[i].spot.x - sizes[i].width / 2; };
    std::sort(by_left.begin(), by_left.end(), [&](std::size_t l, std::size_t r) { return left(l) < left(r); });
    for (std::size_t a = 0; a < by_left.size(); ++a) {
      const std::size_t i = by_left[a];
      const double right = placed[i].spot.x + sizes[i].width / 2;
      for (std::size_t b = a + 1; b < by_left.size() && left(by_left[b]) < right - slack; ++b) {
        const std::size_t j = by_left[b];
        FUZZ_CHECK(!(overlap(left(i), right, left(j), placed[j].spot.x + sizes[j].width / 2, slack) &&
                     overlap(placed[i].spot.y - sizes[i].depth / 2, placed[i].spot.y + sizes[i].depth / 2,
                             placed[j].spot.y - sizes[j].depth / 2, placed[j].spot.y + sizes[j].depth / 2, slack)),
                   "two footprints overlap: " + detail);
      }
    }
  }
  return 0;
}
