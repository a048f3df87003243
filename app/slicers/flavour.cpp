/*
 * Makes one constant description for each of two slicers and finds a slicer's configuration folder
 * on disk. The facts that differ are written here; program names and install places are then
 * copied in from the shared program table. Each description is built on the first call of its
 * function and handed out by reference from then on.
 */
#include "slicers/flavour.hpp"

#include "platform/user_folders.hpp"
#include "slicers/slicer_programs.hpp"

namespace tolvane::slicers {
namespace {

namespace fs = std::filesystem;

// The program names and install places come from the one table of slicer programs.
Flavour with_program_facts(Flavour flavour) {
  // The id must be one the program table holds, because the result is dereferenced without a null
  // check.
  const SlicerProgram& program = *slicer_program(flavour.id);
  flavour.exe_names = program.exe_names;
  flavour.candidates = program.install_places;
  return flavour;
}

}  // namespace

std::optional<fs::path> Flavour::appdata_root() const {
  // The slicers' data folder is %APPDATA% on Windows; see user_folders.hpp for the other systems.
  const fs::path data = platform::slicer_data_folder();
  if (data.empty()) return std::nullopt;
  for (const std::string& name : appdata_names) {
    // With an error code, a missing or unreadable folder answers false instead of throwing, and
    // the next name is tried.
    std::error_code error;
    if (fs::is_directory(data / name, error)) return data / name;
  }
  return std::nullopt;
}

const Flavour& orca_flavour() {
  static const Flavour flavour = with_program_facts({
      .id = "orca",
      .display_name = "OrcaSlicer",
      .appdata_names = {"OrcaSlicer"},
      .default_vendors = {"BBL"},
      .version_marker = {VersionMarker::Kind::metadata, "OrcaSlicer"},
      .verified_series = {"2.4"},
      .verified_text = "OrcaSlicer 2.4",
  });
  return flavour;
}

const Flavour& anycubic_flavour() {
  static const Flavour flavour = with_program_facts({
      .id = "anycubic",
      .display_name = "Anycubic Slicer Next",
      .appdata_names = {"AnycubicSlicerNext", "Anycubic Slicer Next", "AnycubicSlicer"},
      .default_vendors = {"Anycubic"},
      .version_marker = {VersionMarker::Kind::application, "BambuStudio-1."},
      .verified_series = {"1.4"},
      .verified_text = "Anycubic Slicer Next 1.4",
  });
  return flavour;
}

}  // namespace tolvane::slicers
