// Writing a file that a user keeps so that a failure at any point leaves the old file or the
// new one, never a damaged one.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_system.hpp"

namespace tolvane::platform {

// Writes `bytes` to a temporary file in the target's folder, flushes it to the disk, and renames
// it over `target`, which keeps its permissions when it exists. Throws std::system_error when any
// step fails; the temporary file is then removed and `target` is as it was. A temporary file left
// by a write that was killed before its rename is cleared by the next write of the same target.
void write_file_safely(const std::filesystem::path& target, std::string_view bytes,
                       FileSystem& files = system_file_system());

// Copies `source` to `target` the same safe way, keeping its permissions and its access and
// modification times to the nanosecond. Throws std::system_error; `target` is then as it was.
void copy_file_safely(const std::filesystem::path& source, const std::filesystem::path& target,
                      FileSystem& files = system_file_system());

}  // namespace tolvane::platform
