// Pre-flight warnings: before the user spends minutes on a slice, the saved project is checked
// from its settings and from the objects' real meshes at their real placement. Each warning is a
// few plain sentences with real numbers from the file, saying what to change and on which tab.
// Warnings never block anything.
//
// Checks, in this order: supports switched off under real overhangs; objects the printhead would
// hit when printing one object at a time (lid, gantry rod, clearance radius); objects floating,
// sunk, too tall or on too small a foot; spiral vase mode with several objects on one plate.
//
// Every call takes one view of the session (one load, one staged list) and fills only that
// load's cache, so a reload while a page is being built never mixes two files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/preflight_keys.hpp"
#include "project/project_session.hpp"

namespace tolvane::analysis {

inline constexpr double FLOAT_MM = 0.5;
inline constexpr double TINY_CONTACT_MM2 = 25.0;
inline constexpr double TINY_CONTACT_SHARE = 0.1;
inline constexpr double TINY_CONTACT_MIN_H = 10.0;
inline constexpr double LEVER_RATIO = 8.0;
inline constexpr std::string_view BY_OBJECT = "by object";
inline constexpr double DEFAULT_THRESHOLD_DEG = 45.0;
inline constexpr double SIGNIFICANT_MM2 = 100.0;
inline constexpr double SIGNIFICANT_SHARE = 0.01;

struct Warning {
  // Which rule fired: "supports", "lid", "rod", "radius", "floating", "sunk", "too_tall",
  // "contact", "lever" or "spiral".
  std::string check;
  // The object it is about (the first of a pair); nothing for a plate-wide warning.
  std::optional<std::string> objectid;
  // The sentences to show and speak, plain text.
  std::string text;

  friend bool operator==(const Warning&, const Warning&) = default;
};

// The warnings and the objects that could not be checked: a check that silently skipped an
// object would let the page call it fine.
struct Preflight {
  std::vector<Warning> warnings;
  // Names of the objects, in file order, whose shape or placement could not be read or whose
  // check failed (the failure is logged).
  std::vector<std::string> unchecked;
};

// Every check, with the objects left unchecked.
Preflight preflight(const project::ProjectSession& session, const PreflightKeys& keys = ORCA_FAMILY_KEYS);

// The warnings of every check, in check order.
std::vector<Warning> warnings(const project::ProjectSession& session, const PreflightKeys& keys = ORCA_FAMILY_KEYS);
// The warnings of one check.
std::vector<Warning> support_warnings(const project::ProjectSession& session, const PreflightKeys& keys = ORCA_FAMILY_KEYS);
std::vector<Warning> clearance_warnings(const project::ProjectSession& session,
                                        const PreflightKeys& keys = ORCA_FAMILY_KEYS);
std::vector<Warning> placement_warnings(const project::ProjectSession& session,
                                        const PreflightKeys& keys = ORCA_FAMILY_KEYS);
std::vector<Warning> spiral_warnings(const project::ProjectSession& session, const PreflightKeys& keys = ORCA_FAMILY_KEYS);

}  // namespace tolvane::analysis
