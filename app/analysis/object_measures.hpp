// An object's real mesh measured at its effective placement (the saved transform with the staged
// placement changes): where it stands in the world, and how much of it hangs in the air. The
// answers are cached in the load they were measured from (project/shape_facts.hpp), so a page
// that asks on every visit measures each object once per placement.
#pragma once

#include <optional>
#include <string_view>

#include "geometry/overhang.hpp"
#include "project/project_session.hpp"
#include "project/shape_facts.hpp"

namespace tolvane::analysis {

// A downward face with every corner within this of the plate rests on the plate.
inline constexpr double CONTACT_MM = 0.5;

// The world box and the outline from above of the object's mesh put through its effective
// transform; nothing without a readable mesh, a readable transform, or when a corner of the
// placed mesh is not a finite number.
std::optional<project::Footprint> object_footprint(const project::ProjectSession& session, std::string_view objectid);
// The overhang report (geometry/overhang.hpp) at the effective placement, the plate at height 0
// and the contact distance CONTACT_MM; nothing whenever object_footprint is nothing.
std::optional<geometry::OverhangReport> object_overhang(const project::ProjectSession& session,
                                                        std::string_view objectid, double threshold_deg);

// The same on one view of the session, whose load's cache they fill: a reader asking about many
// objects takes one view for all of them.
std::optional<project::Footprint> object_footprint(const project::ProjectSession& session,
                                                   const project::ProjectSession::View& now,
                                                   std::string_view objectid);
std::optional<geometry::OverhangReport> object_overhang(const project::ProjectSession& session,
                                                        const project::ProjectSession::View& now,
                                                        std::string_view objectid, double threshold_deg);

// The downward surface resting on the plate, in mm², at the effective placement. It does not
// depend on the threshold, so it is taken from any overhang report already measured there, else
// from one measured at `threshold_deg`. Nothing whenever object_footprint is nothing.
std::optional<double> object_contact(const project::ProjectSession& session, const project::ProjectSession::View& now,
                                     std::string_view objectid, double threshold_deg);

// The gap in millimetres between the outlines of two objects at their effective placements, as
// geometry::hull_gap measures it; nothing when either has no footprint.
std::optional<double> outline_gap(const project::ProjectSession& session, const project::ProjectSession::View& now,
                                  std::string_view a, std::string_view b);

}  // namespace tolvane::analysis
