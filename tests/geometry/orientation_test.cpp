#include "geometry/orientation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/shapes.hpp"

namespace tolvane::geometry {
namespace {

using shapes::box;
using shapes::joined;
using shapes::turn_about;
using shapes::turned;

// An open square tube 100 mm across with 0.5 mm walls, 3 mm tall, standing on its end: its rim
// holds 199 mm² on the plate, just under 2 % of its 100 x 100 mm footprint.
Mesh thin_tube() {
  return joined({box({0, 0, 0}, {100, 0.5, 3}), box({0, 99.5, 0}, {100, 100, 3}), box({0, 0.5, 0}, {0.5, 99.5, 3}),
                 box({99.5, 0.5, 0}, {100, 99.5, 3})});
}

// A 100 x 100 x 2 mm sign with a 10 mm knob on top, so its top is no place to lie on.
Mesh sign_with_knob() { return joined({box({0, 0, 0}, {100, 100, 2}), box({45, 45, 2}, {55, 55, 12})}); }

TEST(BestDownDirection, AxisAlignedShapes) {
  struct Case {
    std::string name;
    Mesh mesh;
    std::optional<Vec3> down;
  };
  Mesh slab = box({0, 0, 0}, {100, 2, 100});
  Mesh with_junk = slab;
  with_junk.triangles.push_back({0, 1, 99});  // names a vertex that is not there
  with_junk.triangles.push_back({2, 2, 3});   // no area
  const Case cases[] = {
      {"cube on a face: every side scores the same", box({0, 0, 0}, {10, 10, 10}), std::nullopt},
      // Stable on 200 mm² of edge; lying flat scores 30,000 against 600, past the margin of 2,080.
      // Both large sides score the same, so the first side met wins.
      {"slab on its edge, front side first", slab, Vec3{0, -1, 0}},
      {"slab on its edge, back side first", box({0, 0, 0}, {100, 2, 100}, "zZYyxX"), Vec3{0, 1, 0}},
      {"slab with junk triangles", with_junk, Vec3{0, -1, 0}},
      // Lying on a side scores 330 against 300: less than a tenth of its 640 mm² surface.
      {"stable block, small gain", box({0, 0, 0}, {10, 10, 11}), std::nullopt},
      {"stable block, large gain", box({0, 0, 0}, {10, 10, 30}), Vec3{0, -1, 0}},
      // Not stable, so 603 against 597 is enough; the stable margin would have been 279.8.
      {"thin tube on its rim", thin_tube(), Vec3{-1, 0, 0}},
      {"sign flat on its back", sign_with_knob(), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Vec3> down = best_down_direction(c.mesh.vertices, c.mesh.triangles);
    ASSERT_EQ(down.has_value(), c.down.has_value()) << c.name;
    if (down) {
      EXPECT_EQ(*down, *c.down) << c.name;
    }
  }
}

TEST(BestDownDirection, TiltedShapesComeBackFlat) {
  struct Case {
    std::string name;
    Mesh mesh;
    std::optional<Vec3> down;  // nothing: stays as it lies
  };
  Rows9 tip30 = turn_about(0, 30), tilt2 = turn_about(0, 2), tilt_half = turn_about(0, 0.5);
  const Case cases[] = {
      // Balancing on an edge: back onto one of its two largest sides (equal, so either).
      {"box tipped onto an edge", turned(box({0, 0, 0}, {30, 20, 10}), tip30), rotate_point(tip30, {0, 0, -1})},
      {"sign tilted 2 degrees", turned(sign_with_knob(), tilt2), rotate_point(tilt2, {0, 0, -1})},
      // Half a degree from straight down is the lie it already has.
      {"sign tilted half a degree", turned(sign_with_knob(), tilt_half), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Vec3> down = best_down_direction(c.mesh.vertices, c.mesh.triangles);
    ASSERT_EQ(down.has_value(), c.down.has_value()) << c.name;
    if (!down) continue;
    EXPECT_NEAR(std::abs(dot(*down, *c.down)), 1, 1e-12) << c.name;
    EXPECT_NEAR(dot(*down, *down), 1, 1e-12) << c.name;
  }
  Mesh sign = turned(sign_with_knob(), tilt2);
  EXPECT_GT(dot(*best_down_direction(sign.vertices, sign.triangles), {0, 0, -1}), 0.999)
      << "the sign lies on its back, not on its knob";
}

TEST(BestDownDirection, TinyComponentsSnapToZero) {
  // A slab on its edge turned about the vertical by an angle whose sine is the x component of the
  // side it goes onto.
  struct Case {
    double sine;
    double x;  // expected size of the x component
  };
  const Case cases[] = {{0.0005, 0}, {0.002, 0.002}};
  for (const Case& c : cases) {
    Mesh slab = turned(box({0, 0, 0}, {100, 2, 100}), turn_about(2, std::asin(c.sine) * 180 / M_PI));
    std::optional<Vec3> down = best_down_direction(slab.vertices, slab.triangles);
    ASSERT_TRUE(down) << c.sine;
    EXPECT_NEAR(std::abs((*down)[0]), c.x, 1e-9) << c.sine;
    EXPECT_EQ((*down)[2], 0) << c.sine;
    EXPECT_NEAR(dot(*down, *down), 1, 1e-12) << c.sine;
    if (c.x == 0) {
      EXPECT_EQ((*down)[0], 0) << c.sine;
    }
  }
}

TEST(BestDownDirection, NothingToStandOnOrUnusableInput) {
  struct Case {
    std::string name;
    Mesh mesh;
  };
  Mesh out_of_range = box({0, 0, 0}, {10, 10, 10});
  for (auto& t : out_of_range.triangles) t[1] += 8;
  Mesh degenerate = box({0, 0, 0}, {10, 10, 10});
  for (auto& t : degenerate.triangles) t[2] = t[1];
  Mesh collinear;
  collinear.vertices = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  collinear.triangles = {{0, 1, 2}};
  Mesh sliver;
  sliver.vertices = {{0, 0, 0}, {1e-7, 0, 0}, {0, 1e-7, 0}};  // an area far below a square micrometre
  sliver.triangles = {{0, 1, 2}};
  const Case cases[] = {
      {"empty", Mesh{}},
      {"vertices only", Mesh{box({0, 0, 0}, {1, 1, 1}).vertices, {}}},
      {"indices out of range", out_of_range},
      {"repeated corners", degenerate},
      {"collinear corners", collinear},
      {"sliver", sliver},
      // Faces this large cannot have their area represented; they are skipped, not NaN.
      {"huge box", box({-1e200, -1e200, -1e200}, {1e200, 1e200, 1e200})},
  };
  for (const Case& c : cases) EXPECT_FALSE(best_down_direction(c.mesh.vertices, c.mesh.triangles)) << c.name;

  // Large but representable: a tipped box of a thousand kilometres still comes back flat.
  Mesh large = turned(box({0, 0, 0}, {3e9, 2e9, 1e9}), turn_about(0, 30));
  std::optional<Vec3> down = best_down_direction(large.vertices, large.triangles);
  ASSERT_TRUE(down);
  EXPECT_NEAR(std::abs(dot(*down, rotate_point(turn_about(0, 30), {0, 0, -1}))), 1, 1e-9);
}

}  // namespace
}  // namespace tolvane::geometry
