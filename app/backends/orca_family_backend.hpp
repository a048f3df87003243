// OrcaSlicer and Anycubic Slicer Next: one backend class, configured by the slicer's Flavour. Its
// preset library is the flavour's FamilyProfiles and its cautions the flavour's FamilyCompat.
#pragma once

#include "backends/slicer_backend.hpp"
#include "slicers/flavour.hpp"

namespace tolvane::backends {

class OrcaFamilyBackend : public SlicerBackend {
 public:
  explicit OrcaFamilyBackend(const slicers::Flavour& flavour);

  std::shared_ptr<project::ProjectSession> open_project(const std::filesystem::path& path,
                                                        const std::string& slicer_exe) const override;
  // Process and filament presets narrowed by the model name, else by the model token.
  PresetLists preset_lists(const std::string& slicer_exe, const std::string& printer_name) const override;
  // The first of the flavour's install places that holds the program.
  std::optional<std::string> detect_exe() const override;
  bool slicer_running(const std::string& slicer_exe) const override;

  const slicers::Flavour& flavour() const { return flavour_; }

 private:
  slicers::Flavour flavour_;
};

class OrcaBackend : public OrcaFamilyBackend {
 public:
  OrcaBackend() : OrcaFamilyBackend(slicers::orca_flavour()) {}
};

class AnycubicBackend : public OrcaFamilyBackend {
 public:
  AnycubicBackend() : OrcaFamilyBackend(slicers::anycubic_flavour()) {}
};

}  // namespace tolvane::backends
