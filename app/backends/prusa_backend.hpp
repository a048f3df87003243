// PrusaSlicer: its preset library, settings catalog and command-line engine. Its projects are read
// and checked, but not yet opened for editing: a sound project is refused with a sentence saying
// so, a file that is no PrusaSlicer project with the reason in PrusaSlicer's terms.
#pragma once

#include "backends/slicer_backend.hpp"

namespace tolvane::backends {

class PrusaBackend : public SlicerBackend {
 public:
  PrusaBackend();

  std::shared_ptr<project::ProjectSession> open_project(const std::filesystem::path& path,
                                                        const std::string& slicer_exe) const override;
  // Process and filament presets narrowed by the printer's model and variant, read from its
  // machine preset. The library's failures never reach the caller: a scope that cannot be listed
  // is empty (the user's presets still follow), and without a library every list is empty.
  PresetLists preset_lists(const std::string& slicer_exe, const std::string& printer_name) const override;
  std::optional<std::string> detect_exe() const override;
  bool slicer_running(const std::string& slicer_exe) const override;
};

}  // namespace tolvane::backends
