// What sets one Orca-family slicer apart from another. OrcaSlicer and Anycubic Slicer Next share
// the Bambu project format, the JSON preset layout, the command line and the sliced report; the
// few facts that differ live in a Flavour, from which one backend class (OrcaFamilyBackend), one
// preset library (FamilyProfiles) and one kind of version caution (FamilyCompat) are built.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "slicers/version_cautions.hpp"

namespace tolvane::slicers {

struct Flavour {
  std::string id;
  std::string display_name;
  // Program file names; the first is the one the running check looks for.
  std::vector<std::string> exe_names;
  // Standard install places, tried in order (patterns as in slicer_programs.hpp).
  std::vector<std::filesystem::path> candidates;
  // Names of the slicer's configuration folder in the slicers' data folder, tried in order.
  std::vector<std::string> appdata_names;
  // Vendor folders to use when the configuration folder shows none.
  std::vector<std::string> default_vendors;
  // How the slicer's files stamp their version.
  VersionMarker version_marker;
  // The checked series and the words naming them.
  std::vector<std::string> verified_series;
  std::string verified_text;

  // The slicer's configuration folder (where it records its installed vendors under "system" and
  // keeps the user's presets under "user"): the first of `appdata_names` that exists as a folder
  // in the slicers' data folder, or nothing. A slicer never started has none.
  std::optional<std::filesystem::path> appdata_root() const;
};

const Flavour& orca_flavour();
const Flavour& anycubic_flavour();

}  // namespace tolvane::slicers
