#include "geometry/outline.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::geometry {
namespace {

Outline square(double x, double y, double side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

TEST(ConvexHullXy, CounterClockwiseWithoutInnerOrCollinearPoints) {
  struct Case {
    std::string name;
    std::vector<Vec3> points;
    Outline outline;
  };
  const Case cases[] = {
      {"square with points on its edges, inside and repeated; heights ignored",
       {{5, 5, 0}, {10, 10, 5}, {0, 5, 0}, {0, 0, 1}, {10, 0, 0}, {5, 0, 0}, {0, 10, 0}, {10, 5, 0}, {0, 0, 7}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"clockwise triangle", {{0, 0, 0}, {0, 4, 0}, {3, 0, 0}}, {{0, 0}, {3, 0}, {0, 4}}},
      {"points on one slanted line", {{2, 2, 0}, {0, 0, 0}, {3, 3, 0}, {1, 1, 0}}, {{0, 0}, {3, 3}}},
      {"points on one line along y", {{0, 2, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 0}, {0, 2}}},
      {"two points", {{5, 0, 0}, {1, 3, 9}}, {{1, 3}, {5, 0}}},
      {"one point, twice", {{1, 2, 0}, {1, 2, 3}}, {{1, 2}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(convex_hull_xy(c.points), c.outline) << c.name;
}

TEST(HullGap, ShortestDistanceFromAbove) {
  struct Case {
    std::string name;
    Outline a, b;
    std::optional<double> gap;
  };
  const Case cases[] = {
      {"side by side, 5 apart", square(0, 0, 10), square(15, 0, 10), 5},
      {"touching along an edge", square(0, 0, 10), square(10, 0, 10), 0},
      {"touching at a corner", square(0, 0, 10), square(10, 10, 10), 0},
      {"one inside the other", square(0, 0, 100), square(40, 40, 10), 0},
      // No corner of either lies inside the other; only their edges cross.
      {"crossing bars", {{0, 4}, {20, 4}, {20, 6}, {0, 6}}, {{9, -5}, {11, -5}, {11, 15}, {9, 15}}, 0},
      {"corner to corner", square(0, 0, 10), square(13, 14, 10), 5},
      {"corner to the middle of an edge", square(0, 0, 10), {{15, 5}, {25, 0}, {25, 10}}, 5},
      {"two dots", {{0, 0}}, {{3, 4}}, 5},
      {"dot above a square", {{5, 17}}, square(0, 0, 10), 7},
      {"dot on a square's edge", {{10, 5}}, square(0, 0, 10), 0},
      {"segments crossing", {{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, 0},
      {"segments overlapping on one line", {{0, 0}, {10, 0}}, {{5, 0}, {20, 0}}, 0},
      {"segments apart on one line", {{0, 0}, {10, 0}}, {{13, 0}, {20, 0}}, 3},
      {"a segment without length", {{0, 0}, {0, 0}}, {{3, 4}}, 5},
      {"one outline empty", {}, square(0, 0, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool swapped : {false, true}) {
      std::optional<double> gap = swapped ? hull_gap(c.b, c.a) : hull_gap(c.a, c.b);
      ASSERT_EQ(gap.has_value(), c.gap.has_value()) << c.name;
      if (gap) {
        EXPECT_NEAR(*gap, *c.gap, 1e-12) << c.name << (swapped ? ", swapped" : "");
      }
    }
  }
  // Outlines made by the hull: the gap between two shapes seen from above.
  std::vector<Vec3> left = {{0, 0, 0}, {10, 0, 3}, {10, 10, 0}, {0, 10, 8}, {5, 5, 1}};
  std::vector<Vec3> right = {{12, 3, 0}, {20, 3, 0}, {16, 8, 0}};
  EXPECT_EQ(hull_gap(convex_hull_xy(left), convex_hull_xy(right)), 2);
}

}  // namespace
}  // namespace tolvane::geometry
