#include "platform/temp_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tolvane::platform {

std::filesystem::path make_temp_folder(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path system_temp = std::filesystem::temp_directory_path(error);
  if (error) throw std::system_error(error, "finding the temporary folder");
  std::string pattern = (system_temp / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse a name.
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "making a folder in " + system_temp.string());
  return pattern;
}

}  // namespace tolvane::platform
