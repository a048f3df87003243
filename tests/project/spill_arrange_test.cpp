#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "project/object_ops.hpp"
#include "project_error.hpp"

namespace tolvane::project {
namespace {

using geometry::Footprint;
using geometry::KeepOut;
using geometry::Spot;
using ::testing::ElementsAre;

std::string refusal(std::vector<Footprint> sizes, double plate_w, double plate_d) {
  try {
    spill_arrange(sizes, plate_w, plate_d);
  } catch (const ProjectError& error) {
    return error.what();
  }
  return "(no refusal)";
}

// Only leading runs of the largest-first order are tried: once the second 200 mm square does not
// join the first, the small one behind it does not either.
TEST(SpillArrange, EachPlateTakesALeadingRunOfTheLargestFirst) {
  const std::vector<Footprint> sizes{{200, 200}, {200, 200}, {50, 50}};
  EXPECT_THAT(spill_arrange(sizes, 256, 256),
              ElementsAre(SpillSpot{0, {128, 128}}, SpillSpot{1, {128, 128}}, SpillSpot{2, {128, 128}}));
}

TEST(SpillArrange, FourSquaresFillAPlateAndTheFifthSpillsOver) {
  const std::vector<Footprint> sizes(5, Footprint{110, 110});
  EXPECT_THAT(spill_arrange(sizes, 256, 256),
              ElementsAre(SpillSpot{0, {68, 68}}, SpillSpot{0, {188, 68}}, SpillSpot{0, {68, 188}},
                          SpillSpot{0, {188, 188}}, SpillSpot{1, {128, 128}}));
}

// The places come back in the order the footprints were given, whatever order they were packed in.
TEST(SpillArrange, PlacesKeepTheGivenOrder) {
  // Packed as the two squares, the strip, the small square; the last two share the third plate.
  const std::vector<Footprint> sizes{{50, 50}, {200, 200}, {240, 100}, {200, 200}};
  EXPECT_THAT(spill_arrange(sizes, 256, 256),
              ElementsAre(SpillSpot{2, {33, 183}}, SpillSpot{0, {128, 128}}, SpillSpot{2, {128, 98}},
                          SpillSpot{1, {128, 128}}));
}

TEST(SpillArrange, NoFootprintsNeedNoPlate) {
  EXPECT_TRUE(spill_arrange({}, 256, 256).empty());
  EXPECT_TRUE(spill_arrange({}, std::nan(""), -1).empty());
}

TEST(SpillArrange, AFootprintNoPlateHoldsIsRefusedInPlainNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<Footprint> sizes;
    double plate_w, plate_d;
    std::string message;
  };
  const Case cases[] = {
      {{{300, 20}}, 256, 256, "A footprint of 300 by 20 mm does not fit a 256 by 256 mm plate at all."},
      // The largest that remains is named, even when smaller ones were packed before it failed.
      {{{10, 10}, {250.5, 0.25}, {100, 100}},
       256,
       256,
       "A footprint of 250.5 by 0.25 mm does not fit a 256 by 256 mm plate at all."},
      {{{1234567, 1}}, 180.25, 1e-7, "A footprint of 1.23457e+06 by 1 mm does not fit a 180.25 by 1e-07 mm plate at all."},
      // The margin along the edges counts: 246 mm fits a 256 mm plate, 246.5 does not.
      {{{246.5, 10}}, 256, 256, "A footprint of 246.5 by 10 mm does not fit a 256 by 256 mm plate at all."},
      {{{-1, 5}}, 256, 256, "A footprint of -1 by 5 mm does not fit a 256 by 256 mm plate at all."},
      {{{nan, 5}}, 256, 256, "A footprint of nan by 5 mm does not fit a 256 by 256 mm plate at all."},
      {{{5, 5}}, 0, 256, "A footprint of 5 by 5 mm does not fit a 0 by 256 mm plate at all."},
      // A plate whose size is no number would give places that are none either.
      {{{5, 5}}, nan, 256, "A footprint of 5 by 5 mm does not fit a nan by 256 mm plate at all."},
      {{{5, 5}}, 256, inf, "A footprint of 5 by 5 mm does not fit a 256 by inf mm plate at all."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.sizes, c.plate_w, c.plate_d), c.message);
  EXPECT_EQ(refusal({{246, 246}}, 256, 256), "(no refusal)");
}

// The packing handed in is asked about leading runs of the largest-first order, the longest first,
// and given the plate and its keep-out.
TEST(SpillArrange, AGivenPackingIsAskedLongestRunFirst) {
  const std::vector<Footprint> sizes{{1, 1}, {4, 4}, {2, 2}, {3, 3}};
  std::vector<std::vector<double>> asked;
  ArrangeFn two_at_most = [&](std::span<const Footprint> run, double plate_w, double plate_d,
                              std::optional<KeepOut> keepout) -> std::optional<std::vector<Spot>> {
    EXPECT_EQ(plate_w, 300);
    EXPECT_EQ(plate_d, 200);
    EXPECT_TRUE(keepout && keepout->width == 20 && keepout->depth == 30);
    std::vector<double> widths;
    for (const Footprint& f : run) widths.push_back(f.width);
    asked.push_back(widths);
    if (run.size() > 2) return std::nullopt;
    std::vector<Spot> spots;
    for (std::size_t i = 0; i < run.size(); ++i) spots.push_back({run[i].width, 100.0 + static_cast<double>(i)});
    return spots;
  };
  std::vector<SpillSpot> placed = spill_arrange(sizes, 300, 200, KeepOut{20, 30}, two_at_most);
  EXPECT_THAT(asked, ElementsAre(ElementsAre(4, 3, 2, 1), ElementsAre(4, 3, 2), ElementsAre(4, 3), ElementsAre(2, 1)));
  EXPECT_THAT(placed, ElementsAre(SpillSpot{1, {1, 101}}, SpillSpot{0, {4, 100}}, SpillSpot{1, {2, 100}},
                                  SpillSpot{0, {3, 101}}));
}

// The packing overload finds the longest fitting run by doubling and halving; it must agree with
// trying every run, the longest first, over sizes and keep-outs of every kind.
TEST(SpillArrange, ThePackingOverloadAgreesWithTryingEveryRun) {
  ArrangeFn every_run = [](std::span<const Footprint> run, double plate_w, double plate_d,
                           std::optional<KeepOut> keepout) {
    return geometry::arrange_rects(run, plate_w, plate_d, geometry::ARRANGE_GAP_MM, geometry::ARRANGE_MARGIN_MM,
                                   keepout);
  };
  std::uint64_t state = 12345;
  auto next = [&](int below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(below));
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Footprint> sizes(static_cast<std::size_t>(next(40)));
    for (Footprint& f : sizes) {
      // Many equal areas, so the order among equals is tested too; now and then one that fits nowhere.
      f = {static_cast<double>(10 * (1 + next(12))), static_cast<double>(10 * (1 + next(12)))};
      if (next(60) == 0) f.width = 400;
    }
    std::optional<KeepOut> keepout;
    if (next(2) == 0) keepout = KeepOut{static_cast<double>(next(80)), static_cast<double>(next(80))};
    const double plate_w = 150 + next(150), plate_d = 150 + next(150);
    std::string fast_refusal, every_refusal;
    std::vector<SpillSpot> fast, every;
    try {
      fast = spill_arrange(sizes, plate_w, plate_d, keepout);
    } catch (const ProjectError& error) {
      fast_refusal = error.what();
    }
    try {
      every = spill_arrange(sizes, plate_w, plate_d, keepout, every_run);
    } catch (const ProjectError& error) {
      every_refusal = error.what();
    }
    EXPECT_EQ(fast_refusal, every_refusal) << "round " << round;
    EXPECT_EQ(fast, every) << "round " << round;
  }
}

}  // namespace
}  // namespace tolvane::project
