/*
 * Answers geometric questions about a placed object: its footprint, its overhang, its contact area
 * and the gap between two objects. Each answer starts from placed_footprint(), which finds the
 * object's transform and its footprint there, and the transform then becomes part of the key for
 * every further lookup. Results live in the shape cache of the loaded project behind the view, and
 * failures are stored as well, so a shape that cannot be measured is not tried again at the same
 * transform.
 */
#include "analysis/object_measures.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "geometry/outline.hpp"

namespace tolvane::analysis {
namespace {

using geometry::Transform12;
using project::Footprint;
using project::ProjectSession;

// A report whose sums overflowed says nothing true.
bool finite_report(const geometry::OverhangReport& report) {
  return std::isfinite(report.area) && std::isfinite(report.total) && std::isfinite(report.contact);
}

// The effective transform and the cached footprint at it (measured now when not cached yet).
struct Placed {
  // Kept with the footprint so that later cache lookups use exactly the transform it was measured
  // at. A null footprint means there was no mesh or no measurement.
  Transform12 nums{};
  std::shared_ptr<const Footprint> footprint;
};

std::optional<Placed> placed_footprint(const ProjectSession& session, const ProjectSession::View& now,
                                       std::string_view objectid) {
  std::optional<Transform12> nums = session.effective_item_nums(now, objectid);
  if (!nums) return std::nullopt;
  const std::string id(objectid);
  project::ShapeFactsCache& cache = now.loaded->shape_facts;
  // A hit may hold a null footprint, a remembered failure, and is returned as it is. A moved
  // object has other numbers and is looked up afresh.
  if (auto cached = cache.footprint(id, *nums)) return Placed{*nums, *cached};
  std::shared_ptr<const geometry::Mesh> mesh = ProjectSession::shape_in(*now.loaded, objectid);
  std::shared_ptr<const Footprint> footprint = mesh ? project::measure_footprint(*mesh, *nums) : nullptr;
  // Stored before the return below moves the pointer away.
  cache.store_footprint(id, *nums, footprint);
  return Placed{*nums, std::move(footprint)};
}

}  // namespace

std::optional<Footprint> object_footprint(const ProjectSession& session, std::string_view objectid) {
  // The view is a temporary that lives until the call returns, and the result is a copy, so
  // nothing refers back to it.
  return object_footprint(session, session.view(), objectid);
}

std::optional<geometry::OverhangReport> object_overhang(const ProjectSession& session, std::string_view objectid,
                                                        double threshold_deg) {
  return object_overhang(session, session.view(), objectid, threshold_deg);
}

std::optional<Footprint> object_footprint(const ProjectSession& session, const ProjectSession::View& now,
                                          std::string_view objectid) {
  std::optional<Placed> placed = placed_footprint(session, now, objectid);
  if (!placed || !placed->footprint) return std::nullopt;
  return *placed->footprint;
}

std::optional<geometry::OverhangReport> object_overhang(const ProjectSession& session,
                                                        const ProjectSession::View& now, std::string_view objectid,
                                                        double threshold_deg) {
  std::optional<Placed> placed = placed_footprint(session, now, objectid);
  if (!placed || !placed->footprint) return std::nullopt;
  const std::string id(objectid);
  project::ShapeFactsCache& cache = now.loaded->shape_facts;
  // The threshold is part of this key: reports for 45 and 50 degrees are separate entries. A
  // cached empty result is returned too.
  if (auto cached = cache.overhang(id, placed->nums, threshold_deg)) return *cached;
  std::shared_ptr<const geometry::Mesh> mesh = ProjectSession::shape_in(*now.loaded, objectid);
  std::optional<geometry::OverhangReport> report;
  if (mesh)
    report = geometry::overhang_report(mesh->vertices, mesh->triangles, placed->nums, threshold_deg, 0, CONTACT_MM);
  // Dropped before storing, so the cache remembers an overflowed report as no result.
  if (report && !finite_report(*report)) report.reset();
  cache.store_overhang(id, placed->nums, threshold_deg, report);
  return report;
}

std::optional<double> object_contact(const ProjectSession& session, const ProjectSession::View& now,
                                     std::string_view objectid, double threshold_deg) {
  std::optional<Placed> placed = placed_footprint(session, now, objectid);
  if (!placed || !placed->footprint) return std::nullopt;
  std::optional<geometry::OverhangReport> report;
  // This lookup takes no threshold: a report made for any angle will do, as only its contact value
  // is used. `threshold_deg` matters only when none is cached and one must be computed.
  if (auto cached = now.loaded->shape_facts.any_overhang(std::string(objectid), placed->nums))
    report = *cached;
  else
    report = object_overhang(session, now, objectid, threshold_deg);
  if (!report) return std::nullopt;
  return report->contact;
}

std::optional<double> outline_gap(const ProjectSession& session, const ProjectSession::View& now, std::string_view a,
                                  std::string_view b) {
  std::optional<Placed> first = placed_footprint(session, now, a);
  std::optional<Placed> second = placed_footprint(session, now, b);
  // Both objects need a footprint; if either lacks one there is no gap to give, and nothing is
  // stored for the pair.
  if (!first || !second || !first->footprint || !second->footprint) return std::nullopt;
  const std::string a_id(a), b_id(b);
  project::ShapeFactsCache& cache = now.loaded->shape_facts;
  // Keyed by both ids and both transforms, so moving either object leads to a new measurement.
  if (auto cached = cache.gap(a_id, first->nums, b_id, second->nums)) return *cached;
  std::optional<double> gap = geometry::hull_gap(first->footprint->hull, second->footprint->hull);
  cache.store_gap(a_id, first->nums, b_id, second->nums, gap);
  return gap;
}

}  // namespace tolvane::analysis
