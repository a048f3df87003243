// Creality Print: its own preset library ("Creality", the user's presets in the newest series
// folder) and version cautions, the Bambu-format catalog. A USB copy for its printers holds plain
// G-code, not the sliced project archive.
#pragma once

#include "backends/slicer_backend.hpp"

namespace tolvane::backends {

class CrealityBackend : public SlicerBackend {
 public:
  CrealityBackend();

  std::shared_ptr<project::ProjectSession> open_project(const std::filesystem::path& path,
                                                        const std::string& slicer_exe) const override;
  // Process and filament presets narrowed by the model name ("@Creality K2 Plus").
  PresetLists preset_lists(const std::string& slicer_exe, const std::string& printer_name) const override;
  // The newest "Creality Print*" install folder holding the program comes first.
  std::optional<std::string> detect_exe() const override;
  bool slicer_running(const std::string& slicer_exe) const override;
};

}  // namespace tolvane::backends
