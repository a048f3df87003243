/*
 * Places every vertex once, then sorts each triangle by its normal and height. Its area always
 * joins the total; after that it either rests on the plate, is steep enough to hold itself, or is
 * counted as needing support. The resting test comes before the angle test, so a flat first layer
 * is never reported as overhang.
 */
#include "geometry/overhang.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvane::geometry {
namespace {

// A face looking down more steeply than about 45 degrees and lying on the plate is first-layer
// contact rather than a wall foot.
constexpr double RESTING_DOWN = 0.7;

double determinant(const Transform12& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

std::optional<OverhangReport> overhang_report(std::span<const Vec3> verts,
                                              std::span<const std::array<std::uint32_t, 3>> tris,
                                              const Transform12& nums, double threshold_deg, double plate_z,
                                              double contact_mm) {
  std::vector<Vec3> placed(verts.size());
  for (std::size_t i = 0; i < verts.size(); ++i) placed[i] = transform_point(nums, verts[i]);
  // `down` is the cosine of a face's slope from horizontal, so larger means flatter. At a
  // threshold of 45 degrees the limit is about 0.707: a flat underside (1.0) is above it, a wall
  // (0) is not.
  const double cos_limit = std::cos(threshold_deg * M_PI / 180.0);
  const double resting_top = plate_z + contact_mm;
  // A mirror image keeps the corners' order, so its cross products point into the object.
  const double outward = determinant(nums) < 0 ? -1.0 : 1.0;

  OverhangReport report;
  for (const auto& t : tris) {
    if (t[0] >= placed.size() || t[1] >= placed.size() || t[2] >= placed.size()) continue;
    const Vec3 &a = placed[t[0]], &b = placed[t[1]], &c = placed[t[2]];
    Vec3 n = cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    double length = std::sqrt(dot(n, n));
    // Negated so that a NaN length is skipped too.
    if (!(length >= 1e-12) || !std::isfinite(length)) continue;
    double area = length / 2;
    report.total += area;
    double down = -outward * n[2] / length;
    double top = std::max({a[2], b[2], c[2]});
    // The highest corner decides: with the plate at 0 and 0.5 of contact, a face reaching 0.6 is
    // still judged by its angle.
    if (top <= resting_top) {
      if (down > RESTING_DOWN) report.contact += area;
      continue;
    }
    if (down <= cos_limit) continue;
    report.area += area;
    // Rounding can push `down` just past 1, where acos would give NaN.
    report.flattest = std::min(report.flattest, std::acos(std::min(1.0, down)) * 180.0 / M_PI);
    // Each face is represented by its lowest corner, so `highest` is the largest of these, not the
    // top of any face.
    double bottom = std::min({a[2], b[2], c[2]}) - plate_z;
    report.lowest = report.lowest ? std::min(*report.lowest, bottom) : bottom;
    report.highest = report.highest ? std::max(*report.highest, bottom) : bottom;
  }
  if (report.total == 0) return std::nullopt;
  return report;
}

}  // namespace tolvane::geometry
