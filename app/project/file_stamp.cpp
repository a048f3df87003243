/*
 * Asks the given file system for a file's time and size, turning a std::system_error into an empty
 * result.
 */
#include "project/file_stamp.hpp"

#include <system_error>

namespace tolvane::project {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path, platform::FileSystem& files) {
  try {
    platform::FileInfo info = files.info(path);
    return FileStamp{info.modified_ns, info.size};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace tolvane::project
