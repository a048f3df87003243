// What is measured of an object's mesh at one placement, kept per load so that a page asking again
// with the same placement pays nothing: the world box and outline (the footprint), the overhang
// report at a threshold, and the gap between two outlines. Only these small records are kept,
// never the transformed vertices they were measured from.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "geometry/mesh.hpp"
#include "geometry/outline.hpp"
#include "geometry/overhang.hpp"
#include "geometry/transforms.hpp"

namespace tolvane::project {

// An object's mesh put through its transform: the world box and the convex outline from above.
struct Footprint {
  geometry::Box bbox{};
  geometry::Outline hull;
  // The area the outline covers, in mm².
  double area = 0;
};

// The footprint of `mesh` put through `nums`; null when a placed corner, the box's size or the
// outline's area is not a finite number.
std::shared_ptr<const Footprint> measure_footprint(const geometry::Mesh& mesh, const geometry::Transform12& nums);

// The world box of `mesh` put through `nums`; nothing for an empty mesh or when a corner or the
// box's size is not a finite number. Packing needs no more than this, and it costs a tenth of the
// outline.
std::optional<geometry::Box> measure_box(const geometry::Mesh& mesh, const geometry::Transform12& nums);

// The cache of one load (LoadedProject), guarded by its own mutex so that GET pages fill it
// without the state lock. Each answer is keyed by the object and the exact transform it was
// measured at, so a staged move, turn or scale simply asks under a new key, and a new load
// starts an empty cache. "Nothing" (an unreadable mesh) is remembered as well as a measurement.
//
// Each object keeps only its most recent KEEP answers of a kind: a page visit asks each question
// once per placement, so consecutive visits always find theirs, while trying placement after
// placement cannot grow the cache without end.
class ShapeFactsCache {
 public:
  static constexpr std::size_t KEEP = 8;

  // A found footprint; the outer nothing means not measured yet, a null pointer means the object
  // has none at that transform.
  std::optional<std::shared_ptr<const Footprint>> footprint(const std::string& objectid,
                                                            const geometry::Transform12& nums) const;
  void store_footprint(const std::string& objectid, const geometry::Transform12& nums,
                       std::shared_ptr<const Footprint> footprint);

  // A found box (see measure_box); the outer nothing means not measured yet.
  std::optional<std::optional<geometry::Box>> box(const std::string& objectid, const geometry::Transform12& nums) const;
  void store_box(const std::string& objectid, const geometry::Transform12& nums, std::optional<geometry::Box> box);

  std::optional<std::optional<geometry::OverhangReport>> overhang(const std::string& objectid,
                                                                  const geometry::Transform12& nums,
                                                                  double threshold_deg) const;
  void store_overhang(const std::string& objectid, const geometry::Transform12& nums, double threshold_deg,
                      std::optional<geometry::OverhangReport> report);
  // Any report stored for the object at this transform, whatever its threshold: what rests on the
  // plate does not depend on the threshold.
  std::optional<std::optional<geometry::OverhangReport>> any_overhang(const std::string& objectid,
                                                                      const geometry::Transform12& nums) const;

  // The gap between two objects' outlines at their transforms, in either order.
  std::optional<std::optional<double>> gap(const std::string& a, const geometry::Transform12& a_nums,
                                           const std::string& b, const geometry::Transform12& b_nums) const;
  void store_gap(const std::string& a, const geometry::Transform12& a_nums, const std::string& b,
                 const geometry::Transform12& b_nums, std::optional<double> gap);

 private:
  template <typename Key, typename Value>
  struct Recent {
    std::deque<std::pair<Key, Value>> entries;  // newest first
  };
  using OverhangKey = std::pair<geometry::Transform12, double>;
  using GapKey = std::pair<geometry::Transform12, geometry::Transform12>;

  mutable std::mutex mutex_;
  std::map<std::string, Recent<geometry::Transform12, std::shared_ptr<const Footprint>>, std::less<>> footprints_;
  std::map<std::string, Recent<geometry::Transform12, std::optional<geometry::Box>>, std::less<>> boxes_;
  std::map<std::string, Recent<OverhangKey, std::optional<geometry::OverhangReport>>, std::less<>> overhangs_;
  std::map<std::pair<std::string, std::string>, Recent<GapKey, std::optional<double>>> gaps_;
};

}  // namespace tolvane::project
