// Bambu Studio: its own preset library ("BBL") and version cautions, the Bambu-format catalog.
#pragma once

#include "backends/slicer_backend.hpp"

namespace tolvane::backends {

class BambuBackend : public SlicerBackend {
 public:
  BambuBackend();

  std::shared_ptr<project::ProjectSession> open_project(const std::filesystem::path& path,
                                                        const std::string& slicer_exe) const override;
  // Process and filament presets narrowed by the model token ("@BBL H2C").
  PresetLists preset_lists(const std::string& slicer_exe, const std::string& printer_name) const override;
  // The configuration store's detection (stores::config::detect_bambu_exe).
  std::optional<std::string> detect_exe() const override;
  bool slicer_running(const std::string& slicer_exe) const override;
};

}  // namespace tolvane::backends
