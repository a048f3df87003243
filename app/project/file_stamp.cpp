#include "project/file_stamp.hpp"

#include <chrono>

namespace tolvane::project {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  std::error_code error;
  auto modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch());
  return FileStamp{static_cast<std::int64_t>(since_epoch.count()), size};
}

}  // namespace tolvane::project
