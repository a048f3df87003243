/*
 * Plain functions over fixed-size arrays, sharing no state. Points are rows on the left of the
 * matrix, so each result coordinate reads a column: x takes m0, m3 and m6, and a full transform
 * then adds its translation from m9 to m11. Code that builds a matrix has to lay it out for this
 * reading, as the rotation builder does at its end.
 */
#include "geometry/transforms.hpp"

#include <cmath>
#include <stdexcept>

namespace tolvane::geometry {

Vec3 transform_point(const Transform12& m, const Vec3& p) {
  return {p[0] * m[0] + p[1] * m[3] + p[2] * m[6] + m[9], p[0] * m[1] + p[1] * m[4] + p[2] * m[7] + m[10],
          p[0] * m[2] + p[1] * m[5] + p[2] * m[8] + m[11]};
}

Vec3 rotate_point(const Rows9& m, const Vec3& p) {
  return {p[0] * m[0] + p[1] * m[3] + p[2] * m[6], p[0] * m[1] + p[1] * m[4] + p[2] * m[7],
          p[0] * m[2] + p[1] * m[5] + p[2] * m[8]};
}

Rows9 matmul9(const Rows9& a, const Rows9& b) {
  Rows9 product{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) product[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  return product;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Rows9 rotation_taking(const Vec3& frm, const Vec3& to) {
  Vec3 axis = cross(frm, to);
  double s = std::sqrt(dot(axis, axis));
  double c = dot(frm, to);
  double angle;
  // Parallel vectors have no usable cross product to normalise; the sign of the dot product tells
  // equal from opposite.
  if (s < 1e-12) {
    if (c > 0) return IDENTITY9;
    // The helper must not be parallel to `frm`. When x is 0.9 or more, a unit vector's y is at
    // most about 0.44, so the y axis is clear of it.
    Vec3 auxiliary = std::abs(frm[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    axis = cross(frm, auxiliary);
    double length = std::sqrt(dot(axis, axis));
    axis = {axis[0] / length, axis[1] / length, axis[2] / length};
    angle = M_PI;
  } else {
    axis = {axis[0] / s, axis[1] / s, axis[2] / s};
    // For unit vectors `s` is the sine and `c` the cosine; atan2 stays accurate near 0 and 180
    // degrees, where acos does not.
    angle = std::atan2(s, c);
  }
  double ca = std::cos(angle), sa = std::sin(angle), t = 1 - ca;
  double ax = axis[0], ay = axis[1], az = axis[2];
  // Rodrigues' rotation for column vectors, transposed for row vectors.
  double r[3][3] = {{ca + ax * ax * t, ax * ay * t - az * sa, ax * az * t + ay * sa},
                    {ay * ax * t + az * sa, ca + ay * ay * t, ay * az * t - ax * sa},
                    {az * ax * t - ay * sa, az * ay * t + ax * sa, ca + az * az * t}};
  // Reading down the columns does the transposing. Taking x to y gives r[1][0] = 1, which lands in
  // m1, so (1, 0, 0) becomes (0, 1, 0).
  return {r[0][0], r[1][0], r[2][0], r[0][1], r[1][1], r[2][1], r[0][2], r[1][2], r[2][2]};
}

Box bbox(std::span<const Vec3> points) {
  if (points.empty()) throw std::invalid_argument("a bounding box needs at least one point");
  // Starting from the first point keeps zero out of the box when all points lie to one side of the
  // origin.
  Box box = {points[0][0], points[0][1], points[0][2], points[0][0], points[0][1], points[0][2]};
  for (const Vec3& p : points) {
    for (int i = 0; i < 3; ++i) {
      box[i] = std::min(box[i], p[i]);
      box[3 + i] = std::max(box[3 + i], p[i]);
    }
  }
  return box;
}

}  // namespace tolvane::geometry
