// The preset library of the Bambu family's JSON presets: system presets shipped inside the slicer
// ("<resources>/profiles/<vendor>/{process,filament,machine}/<name>.json", where <resources> is
// "<program folder>/resources" on Windows and, on Linux, the first of the install's resource
// folders that holds the vendor, see slicers/slicer_programs.hpp) and the user's own saved presets
// (one folder per account, each with the same three scope folders).
//
// File lists per scope folder and the learned key-to-scope map are cached for the program's life
// (at most 8 of each); the user's presets are read afresh on every call, since the slicer may have
// saved one a minute ago. A preset name from a form or a project file is only ever looked up among
// the names the folders hold, never joined into a path.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "project/preset_library.hpp"

namespace tolvane::project {

// Keys that describe a preset rather than set anything.
inline constexpr std::array<std::string_view, 20> META_KEYS = {
    "from", "name", "type", "inherits", "setting_id", "description", "filament_id", "instantiation",
    "printer_model", "printer_variant", "compatible_prints", "print_settings_id", "compatible_printers",
    "printer_settings_id", "filament_settings_id", "default_print_profile", "default_filament_profile",
    "upward_compatible_machine", "compatible_prints_condition", "compatible_printers_condition"};

// Scope -> folder name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SCOPE_FOLDERS = {
    {{"process", "process"}, {"filament", "filament"}, {"machine", "machine"}}};

// Inheritance deeper than this is refused.
inline constexpr int MAX_INHERITANCE_DEPTH = 10;

// The scope of a key by its prefix, for keys no library has shown.
std::string scope_by_prefix(std::string_view key);

class JsonPresetLibrary : public PresetLibrary {
 public:
  // `vendor`: "BBL" for Bambu Studio, "Creality" for Creality Print. `user_root` finds the user
  // library folder afresh on each call (it may appear while Tolvane runs).
  // Every folder listing and preset file is read through `files`.
  JsonPresetLibrary(std::string vendor, std::function<std::optional<std::filesystem::path>()> user_root,
                    platform::FileSystem& files = platform::system_file_system());
  ~JsonPresetLibrary() override;

  std::optional<std::filesystem::path> library_root(const std::string& slicer_exe) const override;
  std::optional<std::filesystem::path> user_library_root() const override;
  std::vector<std::string> list_presets(const std::string& slicer_exe, std::string_view scope) const override;
  std::vector<std::string> list_user_presets(std::string_view scope) const override;
  ResolvedPreset resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                std::string_view name) const override;
  std::string scope_of(const std::string& slicer_exe, std::string_view key) const override;

 private:
  struct Cache;
  ResolvedPreset resolve(const std::optional<std::filesystem::path>& root, std::string_view scope,
                         std::string_view name, int depth) const;

  std::string vendor_;
  std::function<std::optional<std::filesystem::path>()> user_root_;
  platform::FileSystem* files_;
  std::unique_ptr<Cache> cache_;
};

// Bambu Studio's library: vendor "BBL", user presets in "<slicer data>/BambuStudio/user".
std::unique_ptr<PresetLibrary> bambu_profiles();

// Creality Print's library: vendor "Creality", user presets in the newest series folder under
// "<slicer data>/Creality/Creality Print" that has a "user" folder.
std::unique_ptr<PresetLibrary> creality_profiles();
std::optional<std::filesystem::path> creality_user_root(const std::filesystem::path& creality_print_folder,
                                                       platform::FileSystem& files = platform::system_file_system());

// Reads one preset file: a JSON object of at most a few megabytes. Throws ProfileError with the
// reader's reason.
nlohmann::ordered_json read_preset_file(const std::filesystem::path& path,
                                        platform::FileSystem& files = platform::system_file_system());
// The same over a preset's text.
nlohmann::ordered_json parse_preset_text(std::string_view text);

}  // namespace tolvane::project
