#include "geometry/overhang.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/shapes.hpp"

namespace tolvane::geometry {
namespace {

using shapes::box;
using shapes::joined;

constexpr Transform12 IDENTITY12 = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr Transform12 LIFT_5 = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};

// A 10 mm wide face looking down, tilted by `tilt` degrees from horizontal, rising `length` mm
// along its slope from its low edge at height `base`. Not a closed shape; it need not be.
Mesh tilted_face(double tilt, double base, double length) {
  double c = std::cos(tilt * M_PI / 180) * length, s = std::sin(tilt * M_PI / 180) * length;
  Mesh face;
  face.vertices = {{0, 0, base}, {0, c, base + s}, {10, c, base + s}, {10, 0, base}};
  face.triangles = {{0, 1, 2}, {0, 2, 3}};
  return face;
}

TEST(OverhangReport, BridgesHangWhileTheFootRests) {
  // In item coordinates, lifted 5 mm by the item transform: a 10 mm cube standing on the plate and
  // two floating 10 x 10 x 1 mm shelves with their undersides at 5 and 20 mm.
  Mesh mesh = joined({box({0, 0, -5}, {10, 10, 5}), box({20, 0, 0}, {30, 10, 1}), box({40, 0, 15}, {50, 10, 16})});
  struct Case {
    std::string name;
    Transform12 nums;
  };
  const Case cases[] = {
      {"lifted", LIFT_5},
      {"turned a quarter about Z", {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 5}},
      // The corners keep their order in a mirror image, so their cross products point inwards.
      {"mirrored in X", {-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5}},
  };
  for (const Case& c : cases) {
    std::optional<OverhangReport> report = overhang_report(mesh.vertices, mesh.triangles, c.nums, 45);
    ASSERT_TRUE(report) << c.name;
    EXPECT_NEAR(report->area, 200, 1e-9) << c.name;
    EXPECT_NEAR(report->total, 600 + 2 * 240, 1e-9) << c.name;
    EXPECT_NEAR(report->contact, 100, 1e-9) << c.name;
    EXPECT_NEAR(report->flattest, 0, 1e-6) << c.name;
    EXPECT_EQ(report->lowest, 5) << c.name;
    EXPECT_EQ(report->highest, 20) << c.name;
  }

  // On a plate at 5 mm with 16 mm of contact room every underside rests on it; nothing hangs.
  std::optional<OverhangReport> raised = overhang_report(mesh.vertices, mesh.triangles, LIFT_5, 45, 5, 16);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->area, 0);
  EXPECT_EQ(raised->contact, 300);
  EXPECT_EQ(raised->flattest, 90);
  EXPECT_FALSE(raised->lowest);
  EXPECT_FALSE(raised->highest);
}

TEST(OverhangReport, ThresholdAndPlateContact) {
  struct Case {
    double threshold, tilt, base, length;
    double area, contact;
  };
  const Case cases[] = {
      // At 30 degrees a face tilted 20 degrees from horizontal needs support, one tilted 40 not.
      {30, 20, 10, 10, 100, 0},
      {30, 40, 10, 10, 0, 0},
      {45, 40, 10, 10, 100, 0},
      {60, 0, 10, 10, 100, 0},
      // Within half a millimetre of the plate: a flat enough face is contact, a steeper one nothing.
      {60, 40, 0, 0.5, 0, 5},
      {60, 50, 0, 0.5, 0, 0},
      {60, 50, 0.2, 0.5, 5, 0},
  };
  for (const Case& c : cases) {
    Mesh face = tilted_face(c.tilt, c.base, c.length);
    std::optional<OverhangReport> report = overhang_report(face.vertices, face.triangles, IDENTITY12, c.threshold);
    std::string name = std::to_string(c.threshold) + " / " + std::to_string(c.tilt) + " at " + std::to_string(c.base);
    ASSERT_TRUE(report) << name;
    EXPECT_NEAR(report->total, 10 * c.length, 1e-9) << name;
    EXPECT_NEAR(report->area, c.area, 1e-9) << name;
    EXPECT_NEAR(report->contact, c.contact, 1e-9) << name;
    EXPECT_NEAR(report->flattest, c.area > 0 ? c.tilt : 90, 1e-9) << name;
    EXPECT_EQ(report->lowest.has_value(), c.area > 0) << name;
    if (report->lowest) {
      EXPECT_NEAR(*report->lowest, c.base, 1e-12) << name;
    }
  }
}

TEST(OverhangReport, NoUsableFace) {
  Mesh cube = box({0, 0, 0}, {10, 10, 10});
  Mesh out_of_range = cube, degenerate = cube;
  for (auto& t : out_of_range.triangles) t[0] = 8;
  for (auto& t : degenerate.triangles) t[1] = t[0];
  constexpr Transform12 flattened = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  constexpr Transform12 enormous = {1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300, 0, 0, 0};
  struct Case {
    std::string name;
    Mesh mesh;
    Transform12 nums;
  };
  const Case cases[] = {
      {"empty", Mesh{}, LIFT_5},
      {"indices out of range", out_of_range, LIFT_5},
      {"repeated corners", degenerate, LIFT_5},
      {"areas too large to represent", cube, enormous},
  };
  for (const Case& c : cases) EXPECT_FALSE(overhang_report(c.mesh.vertices, c.mesh.triangles, c.nums, 45)) << c.name;
  // Flattened to zero height the cube's bottom and top remain, its sides vanish.
  std::optional<OverhangReport> flat = overhang_report(cube.vertices, cube.triangles, flattened, 45);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->total, 200);
  EXPECT_EQ(flat->contact, 100);
}

}  // namespace
}  // namespace tolvane::geometry
