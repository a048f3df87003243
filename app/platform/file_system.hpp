// The file operations that writing, copying and pruning a user's files are made of, behind one
// small interface. The program uses the system's; a test wraps it to make any single call fail,
// write only half, or stop the process right there, and then checks that the user's file is the
// old one or the new one, never a damaged one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// A file's permission bits and times (nanoseconds since the epoch).
struct FileInfo {
  unsigned mode = 0644;
  std::int64_t accessed_ns = 0;
  std::int64_t modified_ns = 0;
  std::uintmax_t size = 0;
  bool is_regular = false;
};

class FileSystem {
 public:
  using Handle = int;

  virtual ~FileSystem() = default;

  // Every call throws std::system_error when it fails.
  virtual FileInfo info(const std::filesystem::path& path) = 0;
  // Creates a new file that must not exist yet, with these permission bits, for writing.
  virtual Handle create_new(const std::filesystem::path& path, unsigned mode) = 0;
  virtual Handle open_to_read(const std::filesystem::path& path) = 0;
  // Up to `size` bytes; 0 at the end of the file.
  virtual std::size_t read(Handle file, char* buffer, std::size_t size) = 0;
  // All of `bytes`, or throws.
  virtual void write(Handle file, std::string_view bytes) = 0;
  virtual void set_times(Handle file, std::int64_t accessed_ns, std::int64_t modified_ns) = 0;
  // Flushes the file's data to the disk.
  virtual void sync(Handle file) = 0;
  virtual void close(Handle file) = 0;
  // Replaces `to` with `from` in one step.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;
  // Makes a rename inside the folder durable.
  virtual void sync_folder(const std::filesystem::path& folder) = 0;
  virtual void create_folders(const std::filesystem::path& folder) = 0;
  // The names of the entries of a folder, in no particular order.
  virtual std::vector<std::string> list_folder(const std::filesystem::path& folder) = 0;
};

// The operating system's files.
FileSystem& system_file_system();

}  // namespace tolvane::platform
