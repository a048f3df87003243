#include "geometry/orientation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace tolvane::geometry {
namespace {

// Triangles whose corners lie within this height of the lowest point rest on the plate: a first
// layer squashes that much unevenness flat.
constexpr double FLOOR_TOLERANCE_MM = 0.4;
// A resting face this close to level counts as contact; one a few degrees off only touches along an edge.
constexpr double CONTACT_NZ = -0.999;
// Faces looking down within 45 degrees of straight down need support, fully so when they look straight down.
constexpr double COS45 = 0.70710678118654752440;
// Contact matters more than overhang: a good first layer is what keeps a print on the plate.
constexpr double CONTACT_WEIGHT = 3.0;
// A winner this close to the current lie is the current lie up to noise in the mesh.
constexpr double SAME_LIE_DOT = 0.9999;
// An object with this share of its footprint on the plate stands; it is turned only for a large gain.
constexpr double STABLE_CONTACT_SHARE = 0.02;
constexpr double STABLE_MARGIN_SHARE = 0.1;
constexpr double MIN_MARGIN = 1.0;
// Components this small are tessellation noise; leaving them in would tilt the object by a hair.
constexpr double SNAP_BELOW = 0.001;
// Normals are grouped to two decimals: faces of one flat side land in one group despite noise.
constexpr double GROUP_STEPS = 100.0;
// How many of the largest flat areas are tried as the side to lie on.
constexpr std::size_t CANDIDATES = 14;

// A triangle that can carry weight: its corners, unit normal and area, computed once per call.
struct Face {
  std::uint32_t a, b, c;
  double nx, ny, nz, area;
};

struct Lie {
  double score = 0;
  double contact = 0;
};

// One pass over the vertices for their heights in the lie, one over the faces.
Lie score_lie(const Vec3& down, std::span<const Vec3> verts, const std::vector<Face>& faces, std::vector<double>& depth) {
  double lowest = -HUGE_VAL;
  for (std::size_t i = 0; i < verts.size(); ++i) {
    const Vec3& v = verts[i];
    double d = v[0] * down[0] + v[1] * down[1] + v[2] * down[2];
    depth[i] = d;
    lowest = std::max(lowest, d);
  }
  const double touching = lowest - FLOOR_TOLERANCE_MM;
  double contact = 0, overhang = 0;
  for (const Face& f : faces) {
    double nz = -(f.nx * down[0] + f.ny * down[1] + f.nz * down[2]);
    if (depth[f.a] > touching && depth[f.b] > touching && depth[f.c] > touching) {
      if (nz < CONTACT_NZ) contact += f.area;
    } else if (nz < -COS45) {
      overhang += f.area * (-nz - COS45) / (1 - COS45);
    }
  }
  return {CONTACT_WEIGHT * contact - overhang, contact};
}

struct Group {
  double area = 0;
  Vec3 weighted{0, 0, 0};
};

// Groups faces by their normal rounded to two decimals, in the order the groups are first met.
// Rounded components take 201 values each, so a key packs into 23 bits; an open-addressed table
// keeps this to one pass without a node allocation per group.
std::vector<Group> group_by_normal(const std::vector<Face>& faces) {
  constexpr std::uint32_t EMPTY = UINT32_MAX;
  constexpr std::size_t KEY_SPACE = 201 * 201 * 201;
  // At least two slots (there is at least one face), so the shift stays below 64.
  std::size_t capacity = std::bit_ceil(2 * std::min(faces.size(), KEY_SPACE));
  const int shift = 64 - std::countr_zero(capacity);
  std::vector<std::uint32_t> keys(capacity, EMPTY), slots(capacity);
  std::vector<Group> groups;
  auto step = [](double component) {
    // Halves go to the even neighbour; -0.004 and 0.004 both land on 0.
    return static_cast<std::uint32_t>(static_cast<int>(std::nearbyint(component * GROUP_STEPS)) + 100);
  };
  for (const Face& f : faces) {
    std::uint32_t key = (step(f.nx) * 201 + step(f.ny)) * 201 + step(f.nz);
    auto at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
    while (keys[at] != EMPTY && keys[at] != key) at = (at + 1) & (capacity - 1);
    if (keys[at] == EMPTY) {
      keys[at] = key;
      slots[at] = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back();
    }
    Group& g = groups[slots[at]];
    g.area += f.area;
    g.weighted[0] += f.nx * f.area;
    g.weighted[1] += f.ny * f.area;
    g.weighted[2] += f.nz * f.area;
  }
  return groups;
}

}  // namespace

std::optional<Vec3> best_down_direction(std::span<const Vec3> verts, std::span<const std::array<std::uint32_t, 3>> tris) {
  std::vector<Face> faces;
  faces.reserve(tris.size());
  double surface = 0;
  for (const auto& t : tris) {
    if (t[0] >= verts.size() || t[1] >= verts.size() || t[2] >= verts.size()) continue;
    const Vec3 &a = verts[t[0]], &b = verts[t[1]], &c = verts[t[2]];
    Vec3 n = cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    double length = std::sqrt(dot(n, n));
    // An overflowing length would give a normal of NaNs; such a face is as unusable as a sliver.
    if (!(length >= 1e-12) || !std::isfinite(length)) continue;
    faces.push_back({t[0], t[1], t[2], n[0] / length, n[1] / length, n[2] / length, length / 2});
    surface += length / 2;
  }
  if (faces.empty()) return std::nullopt;

  std::vector<Group> groups = group_by_normal(faces);
  std::vector<std::uint32_t> order(groups.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::size_t ranked = std::min(CANDIDATES, order.size());
  // Equal areas keep the order their groups were first met, so the answer never depends on the sort.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(ranked), order.end(),
                    [&](std::uint32_t l, std::uint32_t r) {
                      if (groups[l].area != groups[r].area) return groups[l].area > groups[r].area;
                      return l < r;
                    });

  std::vector<double> depth(verts.size());
  const Vec3 straight_down = {0, 0, -1};
  const Lie current = score_lie(straight_down, verts, faces, depth);
  std::optional<Vec3> best;
  double best_score = current.score;
  for (std::size_t r = 0; r < ranked; ++r) {
    const Vec3& w = groups[order[r]].weighted;
    double length = std::sqrt(dot(w, w));
    if (!(length > 1e-9)) continue;
    Vec3 candidate = {w[0] / length, w[1] / length, w[2] / length};
    Lie lie = score_lie(candidate, verts, faces, depth);
    if (lie.score > best_score) {
      best_score = lie.score;
      best = candidate;
    }
  }
  if (!best || dot(*best, straight_down) > SAME_LIE_DOT) return std::nullopt;

  double lo_x = verts[0][0], hi_x = lo_x, lo_y = verts[0][1], hi_y = lo_y;
  for (const Vec3& v : verts) {
    lo_x = std::min(lo_x, v[0]);
    hi_x = std::max(hi_x, v[0]);
    lo_y = std::min(lo_y, v[1]);
    hi_y = std::max(hi_y, v[1]);
  }
  double footprint = std::max(hi_x - lo_x, 1e-9) * std::max(hi_y - lo_y, 1e-9);
  bool stable = current.contact >= STABLE_CONTACT_SHARE * footprint;
  double margin = stable ? std::max(MIN_MARGIN, STABLE_MARGIN_SHARE * surface) : MIN_MARGIN;
  if (!(best_score > current.score + margin)) return std::nullopt;

  Vec3 snapped = *best;
  for (double& c : snapped)
    if (std::abs(c) < SNAP_BELOW) c = 0;
  double length = std::sqrt(dot(snapped, snapped));
  if (!(length > 0)) return best;
  return Vec3{snapped[0] / length, snapped[1] / length, snapped[2] / length};
}

}  // namespace tolvane::geometry
