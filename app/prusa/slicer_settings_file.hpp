// What Tolvane reads from PrusaSlicer's own settings file ("PrusaSlicer.ini" in the user root): the
// slicer's version, and the printer models and nozzle variants the user installed in its
// configuration wizard, which narrow the printer list exactly as the slicer's window narrows it.
//
// The file is the slicer's, not the user's work: when it is missing, unreadable or odd, the answers
// are empty and nothing is narrowed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace tolvane::prusa {

inline constexpr std::string_view SETTINGS_FILE = "PrusaSlicer.ini";

// Printer model id ("MK3S", "COREONE") -> its installed nozzle variants ("0.4", "HF0.4"), which may
// be none.
using InstalledModels = std::map<std::string, std::vector<std::string>>;

// The version of the slicer that last wrote its settings in `user_root`, or empty.
std::string installed_version(const std::filesystem::path& user_root,
                              platform::FileSystem& files = platform::system_file_system());

// The Prusa Research models installed in the slicer whose settings are in `user_root`; empty when
// the file or its vendor section is missing, and then nothing is to be narrowed.
InstalledModels installed_models(const std::filesystem::path& user_root,
                                 platform::FileSystem& files = platform::system_file_system());

// The same over the file's text.
std::string version_in(std::string_view settings_text);
InstalledModels models_in(std::string_view settings_text);

}  // namespace tolvane::prusa
