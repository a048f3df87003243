/*
 * Turns environment variables, the password database and the XDG user-dirs file into folder paths.
 * Each lookup falls back in turn and treats an empty variable as unset, so the chains that end in
 * home_folder give a path even with a bare environment. Nothing is cached or created, so a
 * returned folder may not exist.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tolvane::platform {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::optional<std::filesystem::path> app_data_folder() {
  if (const char* value = std::getenv("APPDATA"); value && *value) return std::filesystem::path(value);
  return std::nullopt;
}

namespace {

std::filesystem::path config_home() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value) return value;
  return home_folder() / ".config";
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs; only "$HOME/..." or absolute paths count.
std::optional<std::filesystem::path> documents_from_user_dirs() {
  std::ifstream in(config_home() / "user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    const std::string prefix = "XDG_DOCUMENTS_DIR=\"";
    // The length test rejects a line that stops right after the opening quote: that quote would
    // pass as the closing one, and the length computed below would wrap around.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // All six characters of "$HOME/" must go, since a value still starting with a slash would
    // replace the home folder when joined to it.
    if (value.rfind("$HOME/", 0) == 0) return home_folder() / value.substr(6);
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path documents_folder() {
  if (auto configured = documents_from_user_dirs()) return *configured;
  return home_folder() / "Documents";
}

std::filesystem::path local_data_folder() {
  if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value) return value;
  return home_folder() / ".local" / "share";
}

std::filesystem::path slicer_data_folder() {
  if (auto roaming = app_data_folder()) return *roaming;
  return config_home();
}

}  // namespace tolvane::platform
