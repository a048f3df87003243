/*
 * Chooses the setting names by the session's format, with every format except "prusa" getting the
 * Orca table, and runs preflight.
 */
#include "analysis/preflight_checker.hpp"

namespace tolvane::analysis {

const PreflightKeys& PreflightChecker::keys_for(const project::ProjectSession& session) {
  return session.constants().format == "prusa" ? PRUSA_SLICER_KEYS : ORCA_FAMILY_KEYS;
}

Preflight PreflightChecker::warnings(const project::ProjectSession& session) const {
  return preflight(session, keys_for(session));
}

}  // namespace tolvane::analysis
