// The configuration file: everything Tolvane remembers between runs, in one small JSON object in
// Tolvane's own folder.
//
// Every request loads its own copy afresh and a route that changes it saves at once. Saves are
// written safely (temporary file, flush, rename) and one at a time, so a crash or two overlapping
// saves never leave a broken file that would then load as empty and lose everything on the next
// save. Printer passwords are never written in plain text: see platform/secret_protection.hpp.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_system.hpp"

namespace tolvane::stores {

// The configuration: always a JSON object, keys in the order they were read or added.
using Config = nlohmann::ordered_json;

}  // namespace tolvane::stores

// The operations have the plain names of the store's own words (load, save, learn), so they live
// in a namespace of their own: stores::config::load().
namespace tolvane::stores::config {

struct SlicerEntry {
  std::string_view id;
  std::string_view display_name;
  bool supported;
};

// The slicers Tolvane knows, in the order the Settings page offers them.
inline constexpr std::array<SlicerEntry, 5> SLICERS = {{
    {"bambu", "Bambu Studio", true},
    {"creality", "Creality Print", true},
    {"orca", "OrcaSlicer", true},
    {"prusa", "PrusaSlicer", true},
    {"anycubic", "Anycubic Slicer Next", true},
}};

// The file key under which the protected passwords are stored.
inline constexpr std::string_view PROTECTED_KEYS = "lan_printer_keys_protected";

// "config.json" in Tolvane's own folder.
std::filesystem::path config_path();

// "Tolvane Projects" in the user's Documents folder.
std::filesystem::path default_projects_dir();

// The configuration; an empty object when the file is missing, unreadable, not UTF-8 JSON or not
// an object. Protected passwords come back in plain text under "lan_printer_keys"; the protected
// key itself is never in the result. Entries that cannot be unprotected (a file from another
// account or machine) are left out.
Config load(platform::FileSystem& files = platform::system_file_system());

// Writes the configuration (the caller's copy is not changed), protecting the passwords on the way:
// "lan_printer_keys" is written as an empty object and the protected texts go under
// "lan_printer_keys_protected"; a password that cannot be protected is not written at all.
// Two spaces of indent, UTF-8 unescaped, no newline at the end. Throws when the file cannot be
// written; the old file is then as it was.
void save(const Config& config, platform::FileSystem& files = platform::system_file_system());

// "slicer", "slicer_exe" and "projects_dir" are all non-empty texts: the first-run questions are
// answered.
bool is_complete(const Config& config);

// The standard install places of Bambu Studio's program on this system, tried in order; a place
// may stand for several paths (see slicers/slicer_programs.hpp, which holds them).
const std::vector<std::filesystem::path>& bambu_candidates();
// The first path they stand for that is an existing file.
std::optional<std::string> detect_bambu_exe();

// The target of a desktop shortcut. Shortcut files are a Windows facility; here there is none to
// resolve, so the answer is always nothing.
std::optional<std::string> resolve_shortcut(const std::filesystem::path& path);

struct NormalizedExePath {
  std::string path;
  std::string note;  // a sentence for the user, or empty
};
// The program path as typed or pasted, cleaned of surrounding white space and quotes; a ".lnk"
// shortcut is resolved to its target, or noted as unresolvable.
NormalizedExePath normalize_exe_path(std::string_view raw);

// The program path to offer for a slicer: the one remembered for it when that file exists, else
// the configured one when it is that slicer's and exists, else what `detect` finds, else "".
std::string exe_for(const Config& config, std::string_view slicer_id,
                    const std::function<std::optional<std::string>()>& detect);

// Records `path` for the slicer in "slicer_exes" (in the map only; the caller saves).
void remember_exe(Config& config, std::string_view slicer_id, const std::string& path);

// Puts a project path at the top of "recent" (no duplicates, at most 8) and saves. A path that is
// not UTF-8 is left out: the file keeps text only.
void remember_recent(Config& config, const std::string& path);

// The active slicer's short list under `key` ("known_printers" or "known_filaments"). An older file
// holds a plain list there, which counts as Bambu Studio's.
std::vector<std::string> known(const Config& config, std::string_view key);

// Adds the names not yet on the active slicer's short list, in order; saves only when one was added.
void learn(Config& config, std::string_view key, const std::vector<std::string>& names);

}  // namespace tolvane::stores::config
