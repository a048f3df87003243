// Outlines seen from above, and how far apart two objects stand, for the pre-flight warnings.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "geometry/transforms.hpp"

namespace tolvane::geometry {

// A point seen from above: x, y in millimetres.
using Point2 = std::array<double, 2>;
// A convex polygon seen from above, counter-clockwise, without repeated or collinear points.
// One or two points are an outline too: a dot or a segment.
using Outline = std::vector<Point2>;

// The convex outline of the points seen from above (z ignored), by the monotone chain: starting
// at the point with the smallest x (then y), counter-clockwise; points on an edge are dropped.
// With at most two distinct points, those points sorted by x then y.
Outline convex_hull_xy(std::span<const Vec3> points);

// The area an outline covers, in mm², by the shoelace formula; 0 for fewer than three corners.
double outline_area(const Outline& outline);

// The shortest distance in millimetres between two outlines as `convex_hull_xy` makes them: 0 when
// they touch or overlap, nothing when either is empty. Brute force over the edges, which is fine
// for outlines of a few hundred points.
std::optional<double> hull_gap(const Outline& h1, const Outline& h2);

}  // namespace tolvane::geometry
