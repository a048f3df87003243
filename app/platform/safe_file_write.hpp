// Writing a file that a user keeps so that a failure at any point leaves the old file or the
// new one, never a damaged one. A target that is a symbolic link is written through: the file it
// leads to is replaced and the link stays (a project opened through a link is saved into the
// project). Only a regular file is ever replaced.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_system.hpp"

namespace tolvane::platform {

// A target that is no regular file (a folder, a device, a pipe) or a link that leads nowhere: Tolvane
// does not put a file in its place. Its message says so in plain words.
class NotAFile : public std::system_error {
 public:
  NotAFile(std::errc code, const std::string& message);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to the disk, and renames
// it over `target`, which keeps its permissions when it exists. Throws std::system_error when any
// step fails (NotAFile when the target is not a file to replace); the temporary file is then
// removed and `target` is as it was. A temporary file left by a write that was killed before its
// rename is cleared by the next write of the same target.
void write_file_safely(const std::filesystem::path& target, std::string_view bytes,
                       FileSystem& files = system_file_system());

// For Tolvane's own files (the configuration, the diagnostics log): written the same safe way,
// always private (0600), and a symbolic link planted at `target` is replaced, never followed, so
// that no other program can make Tolvane write or empty a file of its choosing.
void write_own_file_safely(const std::filesystem::path& target, std::string_view bytes,
                           FileSystem& files = system_file_system());

// Copies `source` to `target` the same safe way, keeping its permissions and its access and
// modification times to the nanosecond. Throws std::system_error; `target` is then as it was.
void copy_file_safely(const std::filesystem::path& source, const std::filesystem::path& target,
                      FileSystem& files = system_file_system());

}  // namespace tolvane::platform
