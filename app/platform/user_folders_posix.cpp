#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace tolvane::platform
