#include "geometry/outline.hpp"

#include <algorithm>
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

}  // namespace

Outline convex_hull_xy(std::span<const Vec3> points) {
  Outline sorted;
  sorted.reserve(points.size());
  for (const Vec3& p : points) sorted.push_back({p[0], p[1]});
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
  // Two dots were measured above, so at least one side has an edge here.
  double best = HUGE_VAL;
  for (const Point2& p : h1)
    for (const Edge& f : e2) best = std::min(best, distance_to_segment(p, f));
  for (const Point2& p : h2)
    for (const Edge& e : e1) best = std::min(best, distance_to_segment(p, e));
  return best;
}

}  // namespace tolvane::geometry
