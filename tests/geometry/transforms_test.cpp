/*
 * Pins the row-vector convention of the transforms, the bounding box layout and the rotation that
 * takes one direction onto another. Points multiply from the left, so each row is the image of one
 * axis and the last three numbers of a transform are the shift.
 */
#include "geometry/transforms.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::geometry {
namespace {

TEST(Transforms, RowVectorArithmetic) {
  Transform12 shift_and_turn = {0, 1, 0, -1, 0, 0, 0, 0, 1, 100, 50, 2};  // a quarter turn about Z, then a shift
  EXPECT_EQ(transform_point(shift_and_turn, {1, 0, 0}), (Vec3{100, 51, 2}));
  EXPECT_EQ(rotate_point(Rows9{0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 0}), (Vec3{-1, 0, 0}));
  Rows9 any = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(matmul9(IDENTITY9, any), any);
  EXPECT_EQ(matmul9(any, IDENTITY9), any);
  // Applying a then b equals applying a x b.
  Rows9 a = {0, 1, 0, -1, 0, 0, 0, 0, 1}, b = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  // The two turns are about different axes, so order matters: both sides give (-2, -3, 1), while b
  // x a would give (3, 1, 2).
  EXPECT_EQ(rotate_point(b, rotate_point(a, {1, 2, 3})), rotate_point(matmul9(a, b), {1, 2, 3}));
  EXPECT_EQ(bbox(std::vector<Vec3>{{1, 5, -2}, {-3, 2, 4}}), (Box{-3, 2, -2, 1, 5, 4}));
}

TEST(Transforms, RotationTakingOneDirectionToAnother) {
  struct Case {
    Vec3 from, to;
    Rows9 rows;
  };
  // Many half turns link opposite directions, so the expected rows fix which one is used.
  const Case cases[] = {
      {{0, 0, -1}, {0, 0, -1}, IDENTITY9},
      {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},  // half turn about Y
      {{1, 0, 0}, {0, 0, -1}, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    Rows9 q = rotation_taking(c.from, c.to);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(q[i], c.rows[i], 1e-12) << i;
    Vec3 moved = rotate_point(q, c.from);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(moved[i], c.to[i], 1e-12);
  }
  Vec3 slanted = {0.6, 0, 0.8};
  Vec3 moved = rotate_point(rotation_taking(slanted, {0, 0, -1}), slanted);
  EXPECT_NEAR(moved[2], -1, 1e-12);
}

}  // namespace
}  // namespace tolvane::geometry
