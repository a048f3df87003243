// The preset library interface: which presets a slicer offers, what a preset's values are once its
// inheritance chain is merged, and which scope a setting key belongs to. Every reader of a slicer's
// presets (the Bambu-family JSON reader here, the Orca family and PrusaSlicer later) offers it, and
// the project session calls it with the slicer's program path. Nothing here writes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "project_error.hpp"

namespace tolvane::project {

// A failure to find or read a preset; its text is meant for the user.
class ProfileError : public ProjectError {
 public:
  using ProjectError::ProjectError;
};

// A preset with its whole chain merged: setting key -> value (a text or a list of texts), the
// bookkeeping keys removed.
using ResolvedPreset = nlohmann::ordered_json;

class PresetLibrary {
 public:
  virtual ~PresetLibrary() = default;

  // The library root beside the slicer program, or nothing when no path is set or it is missing.
  virtual std::optional<std::filesystem::path> library_root(const std::string& slicer_exe) const = 0;
  // The user's own presets, or nothing when the folder is unknown or missing.
  virtual std::optional<std::filesystem::path> user_library_root() const = 0;
  // The names of the choosable presets of one scope ("process", "filament", "machine"), in the
  // library's order (sorted for a library of files, the bundle's order for PrusaSlicer's); empty
  // without a library. Unreadable files are skipped.
  virtual std::vector<std::string> list_presets(const std::string& slicer_exe, std::string_view scope) const = 0;
  // The names of the user's own presets of one scope, sorted.
  virtual std::vector<std::string> list_user_presets(std::string_view scope) const = 0;
  // The preset's values with its chain merged, the user's presets winning over the library's.
  // Throws ProfileError.
  virtual ResolvedPreset resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                        std::string_view name) const = 0;
  // "process", "filament" or "machine".
  virtual std::string scope_of(const std::string& slicer_exe, std::string_view key) const = 0;
};

}  // namespace tolvane::project
