/*
 * Measures a mesh at one placement and remembers such answers behind a mutex. The measuring
 * functions touch no cache and the cache never measures, so a caller has to look up, measure on a
 * miss and store the result, with the lock free during the measuring. The four kinds of answer
 * share find_in and store_in, which work on one short list per object, or per pair of objects for
 * gaps. Lookups hand out copies, since a list may change as soon as the lock is released.
 */
#include "project/shape_facts.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvane::project {
namespace {

// Keys must compare equal exactly, so a slightly different transform is a miss. The stored value
// is wrapped once more: a remembered "nothing" comes back as a filled outer optional around an
// empty value, and only a miss leaves the outer one empty.
template <typename Recent, typename Key>
auto find_in(const Recent& recent, const Key& key) -> std::optional<decltype(recent.entries.front().second)> {
  for (const auto& [stored, value] : recent.entries)
    if (stored == key) return value;
  return std::nullopt;
}

// Newest first; an answer already there moves to the front with its new value.
template <typename Recent, typename Key, typename Value>
void store_in(Recent& recent, const Key& key, Value value, std::size_t keep) {
  // Dropping the old answer first keeps one entry per key, even when two threads both missed and
  // store the same measurement. The erase invalidates the iterator, so the loop must end there.
  for (auto it = recent.entries.begin(); it != recent.entries.end(); ++it)
    if (it->first == key) {
      recent.entries.erase(it);
      break;
    }
  recent.entries.emplace_front(key, std::move(value));
  // A call lengthens the list by one at most, so one removal is enough: with a keep of 8, the
  // ninth distinct key pushes out the one stored longest ago. Lookups do not reorder the list, so
  // reading an answer does not prolong its stay.
  if (recent.entries.size() > keep) recent.entries.pop_back();
}

}  // namespace

std::optional<std::shared_ptr<const Footprint>> ShapeFactsCache::footprint(const std::string& objectid,
                                                                           const geometry::Transform12& nums) const {
  std::lock_guard lock(mutex_);
  auto found = footprints_.find(objectid);
  // Looking up with find instead of operator[] means that asking about an unknown object leaves no
  // empty list behind.
  if (found == footprints_.end()) return std::nullopt;
  return find_in(found->second, nums);
}

std::optional<std::optional<geometry::Box>> ShapeFactsCache::box(const std::string& objectid,
                                                                  const geometry::Transform12& nums) const {
  std::lock_guard lock(mutex_);
  auto found = boxes_.find(objectid);
  if (found == boxes_.end()) return std::nullopt;
  return find_in(found->second, nums);
}

void ShapeFactsCache::store_box(const std::string& objectid, const geometry::Transform12& nums,
                                std::optional<geometry::Box> box) {
  std::lock_guard lock(mutex_);
  store_in(boxes_[objectid], nums, std::move(box), KEEP);
}

void ShapeFactsCache::store_footprint(const std::string& objectid, const geometry::Transform12& nums,
                                      std::shared_ptr<const Footprint> footprint) {
  std::lock_guard lock(mutex_);
  store_in(footprints_[objectid], nums, std::move(footprint), KEEP);
}

std::optional<std::optional<geometry::OverhangReport>> ShapeFactsCache::overhang(const std::string& objectid,
                                                                                 const geometry::Transform12& nums,
                                                                                 double threshold_deg) const {
  std::lock_guard lock(mutex_);
  auto found = overhangs_.find(objectid);
  if (found == overhangs_.end()) return std::nullopt;
  return find_in(found->second, OverhangKey{nums, threshold_deg});
}

void ShapeFactsCache::store_overhang(const std::string& objectid, const geometry::Transform12& nums,
                                     double threshold_deg, std::optional<geometry::OverhangReport> report) {
  std::lock_guard lock(mutex_);
  // Transform and threshold form one key, so eight new thresholds tried at a single placement fill
  // the object's whole list.
  store_in(overhangs_[objectid], OverhangKey{nums, threshold_deg}, std::move(report), KEEP);
}

std::optional<std::optional<geometry::OverhangReport>> ShapeFactsCache::any_overhang(
    const std::string& objectid, const geometry::Transform12& nums) const {
  std::lock_guard lock(mutex_);
  auto found = overhangs_.find(objectid);
  if (found == overhangs_.end()) return std::nullopt;
  // The list is newest first, so among several thresholds the report stored last is returned, even
  // if it is a remembered "nothing".
  for (const auto& [key, report] : found->second.entries)
    if (key.first == nums) return report;
  return std::nullopt;
}

std::optional<std::optional<double>> ShapeFactsCache::gap(const std::string& a, const geometry::Transform12& a_nums,
                                                          const std::string& b,
                                                          const geometry::Transform12& b_nums) const {
  // The pair is put in string order, so two different ids share one key whichever comes first: "7"
  // and "12" are kept under ("12", "7"). The transforms swap along with the ids to stay with their
  // objects, and store_gap must order them the same way or lookups would miss.
  const bool swap = b < a;
  std::lock_guard lock(mutex_);
  auto found = gaps_.find(swap ? std::pair(b, a) : std::pair(a, b));
  if (found == gaps_.end()) return std::nullopt;
  return find_in(found->second, swap ? GapKey{b_nums, a_nums} : GapKey{a_nums, b_nums});
}

void ShapeFactsCache::store_gap(const std::string& a, const geometry::Transform12& a_nums, const std::string& b,
                                const geometry::Transform12& b_nums, std::optional<double> gap) {
  const bool swap = b < a;
  std::lock_guard lock(mutex_);
  store_in(gaps_[swap ? std::pair(b, a) : std::pair(a, b)], swap ? GapKey{b_nums, a_nums} : GapKey{a_nums, b_nums}, gap,
           KEEP);
}

// The placed corners exist only while the box and outline are taken from them. A shape so large
// that its size or area is no finite number counts as unreadable, as one with such corners does:
// no sentence may speak of "inf" square centimetres.
std::shared_ptr<const Footprint> measure_footprint(const geometry::Mesh& mesh, const geometry::Transform12& nums) {
  std::vector<geometry::Vec3> placed(mesh.vertices.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    placed[i] = geometry::transform_point(nums, mesh.vertices[i]);
    // Checked before the box and outline are computed, so both work on finite coordinates only.
    for (double coordinate : placed[i])
      if (!std::isfinite(coordinate)) return nullptr;
  }
  auto footprint = std::make_shared<Footprint>();
  footprint->bbox = geometry::bbox(placed);
  footprint->hull = geometry::convex_hull_xy(placed);
  footprint->area = geometry::outline_area(footprint->hull);
  const geometry::Box& box = footprint->bbox;
  // The box holds three minima, then the three maxima. Finite corners can still lie too far apart:
  // -1e308 and 1e308 differ by 2e308, which overflows a double to infinity.
  for (int axis = 0; axis < 3; ++axis)
    if (!std::isfinite(box[axis + 3] - box[axis])) return nullptr;
  if (!std::isfinite(footprint->area)) return nullptr;
  return footprint;
}

std::optional<geometry::Box> measure_box(const geometry::Mesh& mesh, const geometry::Transform12& nums) {
  if (mesh.vertices.empty()) return std::nullopt;
  geometry::Box box{};
  // The first vertex sets both sides of the box. Starting from the zeroed box would stretch it to
  // the origin: for x values 5 and 9 the minimum would be 0, not 5.
  bool first = true;
  for (const geometry::Vec3& vertex : mesh.vertices) {
    const geometry::Vec3 placed = geometry::transform_point(nums, vertex);
    for (int axis = 0; axis < 3; ++axis) {
      // Tested before the comparisons, because std::min and std::max would silently pass over a
      // later NaN and return a box that looks valid.
      if (!std::isfinite(placed[axis])) return std::nullopt;
      box[axis] = first ? placed[axis] : std::min(box[axis], placed[axis]);
      box[axis + 3] = first ? placed[axis] : std::max(box[axis + 3], placed[axis]);
    }
    first = false;
  }
  for (int axis = 0; axis < 3; ++axis)
    if (!std::isfinite(box[axis + 3] - box[axis])) return std::nullopt;
  return box;
}

}  // namespace tolvane::project
