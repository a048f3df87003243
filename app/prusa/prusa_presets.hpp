// PrusaSlicer's presets, read as text. The system presets of Prusa Research are one INI bundle,
// "PrusaResearch.ini": the copy the slicer keeps up to date in "<user root>/vendor", else the one
// shipped with the program ("<resources>/profiles", see slicers/slicer_programs.hpp). A preset
// inherits from one or several parents ("inherits = *common*; *MK4*", merged in order, a later
// parent winning); names beginning with "*" are building blocks the slicer's window never shows.
// The user's own presets are header-less files "<user root>/{print,filament,printer}/{name}.ini"
// that inherit from one bundle preset. The user root is "<slicer data>/PrusaSlicer", found afresh
// on every call (it may appear while Tolvane runs).
//
// The bundle is parsed once into an immutable snapshot and kept while the file's modification time
// and size stay the same: a preset list is asked for on every page that shows one, and the file runs
// to megabytes. Every call may come from any thread. Values stay text exactly as the library
// spells them; the user's files are read afresh on every call.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "project/preset_library.hpp"
#include "prusa/preset_chain.hpp"
#include "prusa/slicer_settings_file.hpp"

namespace tolvane::prusa {

inline constexpr std::string_view BUNDLE_FILE = "PrusaResearch.ini";

// Keys that tell the slicer's window when to offer a preset, or how it was once named: they set
// nothing in a print, so a resolved preset leaves them out.
inline constexpr std::array<std::string_view, 7> DROPPED_KEYS = {
    "compatible_printers", "compatible_printers_condition", "compatible_prints", "compatible_prints_condition",
    "renamed_from",        "alias",                         "instantiation"};

// Far beyond the few megabytes of a real bundle; a bigger file is refused unread.
inline constexpr std::uintmax_t MAX_BUNDLE_BYTES = 64 * 1024 * 1024;

// The section kind of a scope: "process" -> "print", "filament" -> "filament", "machine" ->
// "printer"; nothing for any other scope.
std::optional<std::string_view> kind_of_scope(std::string_view scope);

// The scope of a key by its prefix, for keys the bundle does not show.
std::string scope_by_prefix(std::string_view key);

class PrusaPresetLibrary : public project::PresetLibrary {
 public:
  // `user_root` names the user root on each call; every file is read through `files`.
  PrusaPresetLibrary(std::function<std::optional<std::filesystem::path>()> user_root,
                     platform::FileSystem& files = platform::system_file_system());
  ~PrusaPresetLibrary() override;

  // The folder holding the bundle, or nothing.
  std::optional<std::filesystem::path> library_root(const std::string& slicer_exe) const override;
  // The user root when it is a folder, or nothing.
  std::optional<std::filesystem::path> user_library_root() const override;
  // The bundle file, or nothing.
  std::optional<std::filesystem::path> bundle_path(const std::string& slicer_exe) const;

  // The concrete system presets of a scope in bundle order: abstract ("*") and nameless sections
  // left out, and for "machine" FFF printers only, narrowed to the models installed in the slicer
  // (see slicer_settings_file.hpp). Empty without a bundle; throws ProfileError when the bundle
  // cannot be read.
  std::vector<std::string> list_presets(const std::string& slicer_exe, std::string_view scope) const override;
  // The same, narrowed by `installed` (nothing is narrowed when it is empty).
  std::vector<std::string> list_presets(const std::string& slicer_exe, std::string_view scope,
                                        const InstalledModels& installed) const;

  // The names of the user's own presets of a scope, sorted; empty when the folder is missing.
  std::vector<std::string> list_user_presets(std::string_view scope) const override;
  std::vector<std::string> list_user_presets(std::string_view scope,
                                             const std::optional<std::filesystem::path>& user_root) const;

  // A bundle preset with its chain merged, else the user's own preset of that name laid over its
  // bundle parent; the dropped keys left out. Throws ProfileError.
  project::ResolvedPreset resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                         std::string_view name) const override;
  project::ResolvedPreset resolve_preset(const std::string& slicer_exe, std::string_view scope, std::string_view name,
                                         const std::optional<std::filesystem::path>& user_root) const;

  // The scope of the first kind of section (print, then filament, then printer) the bundle shows
  // the key in; by its prefix for other keys, and when there is no readable bundle. Never throws.
  std::string scope_of(const std::string& slicer_exe, std::string_view key) const override;

 private:
  struct Bundle;
  struct Cache;
  // The parsed bundle, or null when there is none; throws ProfileError when it cannot be read.
  std::shared_ptr<const Bundle> bundle(const std::string& slicer_exe) const;

  std::function<std::optional<std::filesystem::path>()> user_root_;
  platform::FileSystem* files_;
  std::unique_ptr<Cache> cache_;
};

// The presets a printer names as its defaults: the print preset, and the first of its filament
// presets (empty when it names none).
struct PrinterDefaults {
  std::string print;
  std::string filament;
};
// Throws ProfileError when the printer preset cannot be resolved.
PrinterDefaults printer_defaults(const project::PresetLibrary& library, const std::string& slicer_exe,
                                 std::string_view printer_name);

// "<slicer data>/PrusaSlicer": where the slicer keeps its settings, its updated bundle and the
// user's presets.
std::filesystem::path prusa_user_root();

// PrusaSlicer's library with the user root above.
std::unique_ptr<project::PresetLibrary> prusa_profiles();

}  // namespace tolvane::prusa
