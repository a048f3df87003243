#include "geometry/outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvane::geometry {
namespace {

// Positive when o -> a -> b turns left.
double turn(const Point2& o, const Point2& a, const Point2& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// A point on the border counts as inside, with room for rounding in the outline's own corners.
bool inside(const Point2& p, const Outline& h) {
  if (h.size() < 3) return false;
  for (std::size_t i = 0; i < h.size(); ++i)
    if (turn(h[i], h[(i + 1) % h.size()], p) < -1e-9) return false;
  return true;
}

struct Edge {
  Point2 a, b;
};

// A segment outline has one edge, a polygon one per side, a dot none.
std::vector<Edge> edges_of(const Outline& h) {
  std::vector<Edge> edges;
  if (h.size() == 2) edges.push_back({h[0], h[1]});
  if (h.size() >= 3)
    for (std::size_t i = 0; i < h.size(); ++i) edges.push_back({h[i], h[(i + 1) % h.size()]});
  return edges;
}

int sign(double v) {
  if (std::abs(v) < 1e-12) return 0;
  return v > 0 ? 1 : -1;
}

// Crossing in the middle of both edges; touching and overlapping along a line are left to the
// distances, which give 0 for them anyway.
bool cross_properly(const Edge& e, const Edge& f) {
  int d1 = sign(turn(e.a, e.b, f.a)), d2 = sign(turn(e.a, e.b, f.b));
  int d3 = sign(turn(f.a, f.b, e.a)), d4 = sign(turn(f.a, f.b, e.b));
  return d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0 && d1 != d2 && d3 != d4;
}

double distance(const Point2& p, const Point2& q) { return std::hypot(p[0] - q[0], p[1] - q[1]); }

double distance_to_segment(const Point2& p, const Edge& e) {
  double dx = e.b[0] - e.a[0], dy = e.b[1] - e.a[1];
  double length2 = dx * dx + dy * dy;
  if (!(std::sqrt(length2) >= 1e-9)) return distance(p, e.a);
  double t = std::clamp(((p[0] - e.a[0]) * dx + (p[1] - e.a[1]) * dy) / length2, 0.0, 1.0);
  return distance(p, {e.a[0] + t * dx, e.a[1] + t * dy});
}

double squared_distance_to_segment(const Point2& p, const Edge& e) {
  const double dx = e.b[0] - e.a[0], dy = e.b[1] - e.a[1];
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? std::clamp(((p[0] - e.a[0]) * dx + (p[1] - e.a[1]) * dy) / length2, 0.0, 1.0) : 0.0;
  const double ex = p[0] - (e.a[0] + t * dx), ey = p[1] - (e.a[1] + t * dy);
  return ex * ex + ey * ey;
}

// The points that may be corners of the outline. A mesh seen from above has most of its points
// well inside its outline; those strictly inside the polygon of the extreme points in eight
// directions can be no corner, and are dropped before the sort, which costs the most (Akl and
// Toussaint's heuristic). Few points, or any that is not finite, are all kept.
Outline outline_candidates(std::span<const Vec3> points) {
  Outline all;
  all.reserve(points.size());
  for (const Vec3& p : points) all.push_back({p[0], p[1]});
  if (all.size() < 64) return all;
  // The extremes, counter-clockwise from the bottom: min y, max x-y, max x, max x+y, max y,
  // min x-y, min x, min x+y.
  constexpr bool LARGER[8] = {false, true, true, true, true, false, false, false};
  auto keys_of = [](const Point2& p) {
    return std::array<double, 8>{p[1], p[0] - p[1], p[0], p[0] + p[1], p[1], p[0] - p[1], p[0], p[0] + p[1]};
  };
  std::array<double, 8> best = keys_of(all[0]);
  std::array<Point2, 8> extreme;
  extreme.fill(all[0]);
  for (const Point2& p : all) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return all;
    const std::array<double, 8> keys = keys_of(p);
    for (std::size_t k = 0; k < 8; ++k)
      if (LARGER[k] ? keys[k] > best[k] : keys[k] < best[k]) {
        best[k] = keys[k];
        extreme[k] = p;
      }
  }
  Outline polygon;
  for (const Point2& p : extreme)
    if (polygon.empty() || (p != polygon.back() && p != polygon.front())) polygon.push_back(p);
  if (polygon.size() < 3) return all;
  double extent = 0;
  for (const Point2& p : polygon) extent = std::max({extent, std::abs(p[0]), std::abs(p[1])});
  // Well inside: clear of every edge by more than rounding could make up.
  const double margin = 1e-9 * extent * extent;
  Outline kept;
  for (const Point2& p : all) {
    bool inside_all = true;
    for (std::size_t i = 0; i < polygon.size() && inside_all; ++i)
      inside_all = turn(polygon[i], polygon[(i + 1) % polygon.size()], p) > margin;
    if (!inside_all) kept.push_back(p);
  }
  return kept;
}

}  // namespace

Outline convex_hull_xy(std::span<const Vec3> points) {
  Outline sorted = outline_candidates(points);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() <= 2) return sorted;

  Outline lower, upper;
  for (const Point2& p : sorted) {
    while (lower.size() >= 2 && !(turn(lower[lower.size() - 2], lower.back(), p) > 0)) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    while (upper.size() >= 2 && !(turn(upper[upper.size() - 2], upper.back(), *it) > 0)) upper.pop_back();
    upper.push_back(*it);
  }
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

double outline_area(const Outline& outline) {
  if (outline.size() < 3) return 0;
  double twice = 0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Point2 &p = outline[i], &q = outline[(i + 1) % outline.size()];
    twice += p[0] * q[1] - q[0] * p[1];
  }
  return std::abs(twice) / 2;
}

std::optional<double> hull_gap(const Outline& h1, const Outline& h2) {
  if (h1.empty() || h2.empty()) return std::nullopt;
  if (h1.size() == 1 && h2.size() == 1) return distance(h1[0], h2[0]);
  for (const Point2& p : h1)
    if (inside(p, h2)) return 0.0;
  for (const Point2& p : h2)
    if (inside(p, h1)) return 0.0;
  const std::vector<Edge> e1 = edges_of(h1), e2 = edges_of(h2);
  for (const Edge& e : e1)
    for (const Edge& f : e2)
      if (cross_properly(e, f)) return 0.0;
  // Two dots were measured above, so at least one side has an edge here. Squared distances spare
  // a square root per pair; outlines so far out that a square overflows are measured directly.
  double best_squared = HUGE_VAL;
  for (const Point2& p : h1)
    for (const Edge& f : e2) best_squared = std::min(best_squared, squared_distance_to_segment(p, f));
  for (const Point2& p : h2)
    for (const Edge& e : e1) best_squared = std::min(best_squared, squared_distance_to_segment(p, e));
  if (std::isfinite(best_squared)) return std::sqrt(best_squared);
  double best = HUGE_VAL;
  for (const Point2& p : h1)
    for (const Edge& f : e2) best = std::min(best, distance_to_segment(p, f));
  for (const Point2& p : h2)
    for (const Edge& e : e1) best = std::min(best, distance_to_segment(p, e));
  return best;
}

}  // namespace tolvane::geometry
