/*
 * Checks how rectangles are laid out in rows on a plate, with a gap between them, a margin round
 * the edge and sometimes a blocked front left corner. The expected spots are centres, listed in
 * the order of the input sizes even though larger areas are placed first, and the finished bundle
 * is centred on the plate.
 */
#include "geometry/packing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::geometry {
namespace {

TEST(ArrangeRects, ShelfPackingOnOnePlate) {
  struct Case {
    std::string name;
    std::vector<Footprint> sizes;
    double plate_w, plate_d;
    std::optional<KeepOut> keepout;
    // Nothing means the whole set was refused, even if some pieces would fit; an empty list is the
    // successful answer for no pieces.
    std::optional<std::vector<Spot>> spots;
    double gap = ARRANGE_GAP_MM, margin = ARRANGE_MARGIN_MM;
  };
  // In the first case the row is 30 + 10 + 100 + 10 + 60 = 210 wide, so it starts at (256 - 210) /
  // 2 = 23 and the centres fall at 38, 113 and 203. The deepest piece, 200, sets the front edge at
  // 28, which puts the 50 deep piece at 28 + 25 = 53.
  const Case cases[] = {
      {"largest first, each at the front of its row", {{100, 50}, {60, 60}, {30, 200}}, 256, 256, {},
       std::vector<Spot>{{113, 53}, {203, 58}, {38, 128}}},
      {"two side by side", {{110, 110}, {110, 110}}, 256, 256, {}, std::vector<Spot>{{68, 128}, {188, 128}}},
      {"two that need 250 of 246 usable", {{120, 120}, {120, 120}}, 256, 256, {}, std::nullopt},
      {"a second row", {{110, 110}, {110, 110}, {110, 110}}, 256, 256, {},
       std::vector<Spot>{{68, 68}, {188, 68}, {68, 188}}},
      {"equal areas keep their given order", {{50, 100}, {100, 50}}, 256, 256, {},
       std::vector<Spot>{{73, 128}, {158, 103}}},
      {"fits the plate but not inside the margins", {{250, 100}}, 256, 256, {}, std::nullopt},
      {"too deep for the margins", {{100, 247}}, 256, 256, {}, std::nullopt},
      {"no gap, no margin", {{128, 128}, {128, 128}}, 256, 256, {}, std::vector<Spot>{{64, 128}, {192, 128}}, 0, 0},
      {"nothing to place", {}, 256, 256, {}, std::vector<Spot>{}},
      {"a negative size fits nowhere", {{10, 10}, {-5, 10}}, 256, 256, {}, std::nullopt},
      // Keep-out corner in the front left.
      {"out of the corner's way", {{50, 50}}, 256, 256, KeepOut{30, 40}, std::vector<Spot>{{128, 128}}},
      {"moves back behind the corner", {{240, 200}}, 256, 256, KeepOut{30, 40}, std::vector<Spot>{{128, 145}}},
      {"too deep to go behind: moves right of it", {{190, 240}}, 256, 256, KeepOut{50, 40},
       std::vector<Spot>{{150, 128}}},
      {"neither behind nor beside", {{190, 240}}, 256, 256, KeepOut{60, 40}, std::nullopt},
      // Behind the corner with half a gap of air the bundle would end at 255 mm, in the far margin.
      {"behind only by using the far margin", {{240, 210}}, 256, 256, KeepOut{30, 40}, std::nullopt},
      // With a 20 mm gap it would end at 260 mm, off a 256 mm plate.
      {"behind only by leaving the plate", {{240, 210}}, 256, 256, KeepOut{30, 40}, std::nullopt, 20, 5},
  };
  for (const Case& c : cases) {
    auto spots = arrange_rects(c.sizes, c.plate_w, c.plate_d, c.gap, c.margin, c.keepout);
    // Stops the test on a mismatch, so the spots below are never read from an empty optional.
    ASSERT_EQ(spots.has_value(), c.spots.has_value()) << c.name;
    if (spots) {
      EXPECT_EQ(*spots, *c.spots) << c.name;
    }
  }
}

// Leaves out gap and margin to pin their defaults: 110 + 10 + 110 = 230 leaves 13 on either side,
// so the first centre is 13 + 55 = 68.
TEST(ArrangeRects, DefaultsAreTheSpokenGapAndMargin) {
  std::vector<Footprint> two = {{110, 110}, {110, 110}};
  EXPECT_EQ(arrange_rects(two, 256, 256), (std::vector<Spot>{{68, 128}, {188, 128}}));
}

}  // namespace
}  // namespace tolvane::geometry
