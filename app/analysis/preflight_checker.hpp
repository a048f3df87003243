// A backend's pre-flight part (SlicerBackend::preflight): the pre-flight checks with the key table
// that fits the session. The key names follow the file's format, not the configured slicer: a
// Bambu-format project always holds the Orca-family keys, whichever slicer is configured, and
// PrusaSlicer's names read over it would find no support switch and no by-object sequence at all.
#pragma once

#include "analysis/preflight.hpp"
#include "analysis/preflight_keys.hpp"
#include "project/project_session.hpp"

namespace tolvane::analysis {

class PreflightChecker {
 public:
  // ORCA_FAMILY_KEYS for a Bambu-format session, PRUSA_SLICER_KEYS for a PrusaSlicer one.
  static const PreflightKeys& keys_for(const project::ProjectSession& session);
  // The checks on the session with its key table.
  Preflight warnings(const project::ProjectSession& session) const;
};

}  // namespace tolvane::analysis
