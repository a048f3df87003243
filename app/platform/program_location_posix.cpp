/*
 * Resolves the Linux link /proc/self/exe to the executable's path, or falls back to the working
 * directory.
 */
#include "platform/program_location.hpp"

namespace tolvane::platform {

std::filesystem::path program_folder() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return program.parent_path();
}

}  // namespace tolvane::platform
