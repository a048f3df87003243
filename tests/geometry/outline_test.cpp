/*
 * Checks the convex outline of points seen from above, the area of an outline and the shortest
 * distance between two of them. Small cases compare whole outlines exactly, corner order included,
 * while large clouds are held to properties that a convex outline must have. The distance cases
 * use outlines written by hand, down to a single corner, and a last check feeds hull results
 * straight into the distance.
 */
#include "geometry/outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace tolvane::geometry {
namespace {

// Corners run counter-clockwise from the low corner, the order the hull cases expect too.
Outline square(double x, double y, double side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

TEST(ConvexHullXy, CounterClockwiseWithoutInnerOrCollinearPoints) {
  struct Case {
    std::string name;
    std::vector<Vec3> points;
    Outline outline;
  };
  // Input without any area still has an answer: the two ends of a line, one corner for a repeated
  // point, and an empty outline for no points.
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
  // The comparison is exact, so the starting corner counts: smallest x, then smallest y. The two
  // points (5, 0) and (1, 3) therefore come back as (1, 3), (5, 0).
  for (const Case& c : cases) EXPECT_EQ(convex_hull_xy(c.points), c.outline) << c.name;
}

// Clouds large enough that the points well inside are dropped before the sort: the outline is
// still exactly the convex outline, a corner for every turn and every point inside or on it.
TEST(ConvexHullXy, LargeCloudsKeepEveryCorner) {
  // The fixed seed makes a failure repeatable. The checks below don't depend on which values are
  // drawn.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  struct Cloud {
    std::string name;
    std::vector<Vec3> points;
  };
  std::vector<Cloud> clouds;
  Cloud grid{"a grid, its sides full of collinear points", {}};
  for (int x = 0; x <= 30; ++x)
    for (int y = 0; y <= 20; ++y) grid.points.push_back({x * 0.5, y * 0.5, 0});
  clouds.push_back(grid);
  Cloud disk{"a disk far from the origin", {}};
  // Draws from the square that fall outside the unit circle are thrown away, so the loop runs
  // until 5000 are kept.
  while (disk.points.size() < 5000) {
    // At a million, neighbouring doubles are about 1.2e-10 apart, so this cloud tests rounding
    // while staying below the 1e-9 allowed further down.
    const double x = unit(random), y = unit(random);
    if (x * x + y * y <= 1) disk.points.push_back({1e6 + 20 * x, -3e5 + 20 * y, 0});
  }
  clouds.push_back(disk);
  Cloud circle{"every point on a circle", {}};
  // No point here may be dropped. Without one, the edge between its neighbours would pass 1 -
  // cos(1°), about 0.00015, inside it, far more than the distance check allows.
  for (int k = 0; k < 360; ++k) circle.points.push_back({std::cos(k * M_PI / 180), std::sin(k * M_PI / 180), 1});
  clouds.push_back(circle);
  Cloud diamond{"a diamond with its corners repeated", {}};
  for (int k = 0; k < 100; ++k) {
    for (const Vec3& corner : std::vector<Vec3>{{0, -5, 0}, {5, 0, 0}, {0, 5, 0}, {-5, 0, 0}}) diamond.points.push_back(corner);
    // Both coordinates stay within 1 of zero, so |x| + |y| is at most 2 and the point lies well
    // inside the diamond, whose sides are at |x| + |y| = 5.
    diamond.points.push_back({unit(random), unit(random), 0});
  }
  clouds.push_back(diamond);
  for (const Cloud& cloud : clouds) {
    SCOPED_TRACE(cloud.name);
    const Outline outline = convex_hull_xy(cloud.points);
    ASSERT_GE(outline.size(), 3u);
    for (std::size_t i = 0; i < outline.size(); ++i) {
      // The indices wrap round, so the corners where the outline closes are checked as well.
      const Point2 &a = outline[i], &b = outline[(i + 1) % outline.size()], &c = outline[(i + 2) % outline.size()];
      // Strictly positive means a real left turn: a collinear or repeated corner would give 0 and
      // a clockwise one a negative value.
      EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0) << "corner " << i;
      // Exact equality is meant: a corner must be one of the input points, not a value computed
      // near one.
      EXPECT_TRUE(std::any_of(cloud.points.begin(), cloud.points.end(),
                              [&](const Vec3& p) { return p[0] == a[0] && p[1] == a[1]; }));
      const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
      // Dividing by the edge length turns the cross product into a signed distance, positive on
      // the inner side, so the tolerance means the same for short and long edges.
      for (const Vec3& p : cloud.points)
        ASSERT_GE(((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) / length, -1e-9) << "edge " << i;
    }
  }
  // The properties above don't fix the starting corner, so two clouds with known corners are also
  // compared whole.
  EXPECT_EQ(convex_hull_xy(diamond.points), (Outline{{-5, 0}, {0, -5}, {5, 0}, {0, 5}}));
  EXPECT_EQ(convex_hull_xy(grid.points), (Outline{{0, 0}, {15, 0}, {15, 10}, {0, 10}}));
}

TEST(OutlineArea, ShoelaceOverTheCorners) {
  // The square lies away from the origin to show that position doesn't change the area.
  EXPECT_EQ(outline_area(square(3, 4, 10)), 100);
  EXPECT_EQ(outline_area({{0, 0}, {4, 0}, {0, 3}}), 6);
  EXPECT_EQ(outline_area({{0, 0}, {4, 0}}), 0);
  EXPECT_EQ(outline_area({}), 0);
}

TEST(HullGap, ShortestDistanceFromAbove) {
  struct Case {
    std::string name;
    Outline a, b;
    // Nothing means that an outline is empty, which is kept apart from 0 for outlines that touch
    // or overlap.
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
    // The distance must not depend on which outline comes first, so each pair is measured both
    // ways.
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
  // The nearest corner, (12, 3), faces the left square's side at x = 10, which spans y from 0 to
  // 10, so the gap is 2.
  std::vector<Vec3> right = {{12, 3, 0}, {20, 3, 0}, {16, 8, 0}};
  EXPECT_EQ(hull_gap(convex_hull_xy(left), convex_hull_xy(right)), 2);
}

}  // namespace
}  // namespace tolvane::geometry
