// What tells Tolvane that a file changed behind its back: its modification time to the nanosecond
// and its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/file_system.hpp"

namespace tolvane::project {

struct FileStamp {
  std::int64_t modified_ns = 0;
  std::uintmax_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path`, or nothing when it cannot be examined.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path,
                                    platform::FileSystem& files = platform::system_file_system());

}  // namespace tolvane::project
