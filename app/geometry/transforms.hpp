// The small amount of linear algebra that placement needs, in the row-vector convention of 3MF
// transforms: a point p becomes p x M + t, and applying A then B is the product A x B.
#pragma once

#include <array>
#include <span>

namespace tolvane::geometry {

using Vec3 = std::array<double, 3>;
// The rotation and scale part of a transform, row-major: rows (m0 m1 m2), (m3 m4 m5), (m6 m7 m8).
using Rows9 = std::array<double, 9>;
// The nine-number part followed by the translation tx, ty, tz, as the transform attribute holds it.
using Transform12 = std::array<double, 12>;

inline constexpr Rows9 IDENTITY9 = {1, 0, 0, 0, 1, 0, 0, 0, 1};

Vec3 transform_point(const Transform12& nums, const Vec3& p);
Vec3 rotate_point(const Rows9& rows9, const Vec3& p);
// a x b: applying a and then b to a row vector equals applying the product.
Rows9 matmul9(const Rows9& a, const Rows9& b);
Vec3 cross(const Vec3& a, const Vec3& b);
double dot(const Vec3& a, const Vec3& b);

// The rotation Q with frm x Q = to, for unit vectors frm and to. Opposite directions turn half
// way about an axis square to frm (built from (1, 0, 0), or (0, 1, 0) when frm is nearly along x).
Rows9 rotation_taking(const Vec3& frm, const Vec3& to);

// min x, min y, min z, max x, max y, max z.
using Box = std::array<double, 6>;
// The bounding box of a non-empty sequence of points.
Box bbox(std::span<const Vec3> points);

}  // namespace tolvane::geometry
