// The file operations that reading, writing, copying and pruning files are made of, behind one
// small interface. The program uses the system's; a test wraps it to make any single call fail,
// write only half, or stop the process right there, and then checks that the user's file is the
// old one or the new one, never a damaged one, and that a failed read is told in plain words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// A file's permission bits, times (nanoseconds since the epoch), size and kind.
struct FileInfo {
  unsigned mode = 0644;
  std::int64_t accessed_ns = 0;
  std::int64_t modified_ns = 0;
  std::uintmax_t size = 0;
  bool is_regular = false;
  bool is_folder = false;
  bool is_link = false;  // only from link_info, which does not follow a symbolic link
};

class FileSystem {
 public:
  using Handle = int;

  virtual ~FileSystem() = default;

  // Every call throws std::system_error when it fails; a path that names nothing fails with
  // std::errc::no_such_file_or_directory.
  virtual FileInfo info(const std::filesystem::path& path) = 0;
  // The same for a file already open, whatever has happened to its name since.
  virtual FileInfo info(Handle file) = 0;
  // The facts of `path` itself: a symbolic link is not followed.
  virtual FileInfo link_info(const std::filesystem::path& path) = 0;
  // The absolute path with every symbolic link followed; fails with no_such_file_or_directory
  // when it names nothing (a link that leads nowhere included).
  virtual std::filesystem::path real_path(const std::filesystem::path& path) = 0;
  // Creates a new file that must not exist yet, with these permission bits, for writing.
  virtual Handle create_new(const std::filesystem::path& path, unsigned mode) = 0;
  virtual Handle open_to_read(const std::filesystem::path& path) = 0;
  // Opens for adding to the end, creating the file with these permission bits when it is missing.
  // Each write then lands at the end in one piece, so the writes of several threads or processes
  // never interleave inside one. A symbolic link at `path` is not followed: the call fails.
  virtual Handle open_to_append(const std::filesystem::path& path, unsigned mode) = 0;
  // Up to `size` bytes from the file's position on; 0 at the end of the file.
  virtual std::size_t read(Handle file, char* buffer, std::size_t size) = 0;
  // Up to `size` bytes from `offset` on, leaving the file's position alone, so several threads
  // may read one open file at once; 0 at or past the end.
  virtual std::size_t read_at(Handle file, std::uint64_t offset, char* buffer, std::size_t size) = 0;
  // All of `bytes`, or throws.
  virtual void write(Handle file, std::string_view bytes) = 0;
  virtual void set_times(Handle file, std::int64_t accessed_ns, std::int64_t modified_ns) = 0;
  // Flushes the file's data to the disk.
  virtual void sync(Handle file) = 0;
  virtual void close(Handle file) = 0;
  // Replaces `to` with `from` in one step.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Moves `from` to `to` in one step, but never over a file: when `to` exists (even one made a
  // moment ago by another program) it fails with std::errc::file_exists and both stay as they
  // were. Across file systems it fails with std::errc::cross_device_link.
  virtual void rename_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;
  // Makes a rename inside the folder durable.
  virtual void sync_folder(const std::filesystem::path& folder) = 0;
  virtual void create_folders(const std::filesystem::path& folder) = 0;
  // Sets the permission bits of a file or folder; a symbolic link there is left alone.
  virtual void set_mode(const std::filesystem::path& path, unsigned mode) = 0;
  // The names of the entries of a folder, in no particular order.
  virtual std::vector<std::string> list_folder(const std::filesystem::path& folder) = 0;
};

// The operating system's files.
FileSystem& system_file_system();

// The facts of `path`, or nothing when it names nothing. Throws std::system_error for any other
// failure (a folder that may not be searched, a failing disk).
std::optional<FileInfo> info_if_present(FileSystem& files, const std::filesystem::path& path);

// Whether `path` is a folder; false when it cannot be examined.
bool is_folder(FileSystem& files, const std::filesystem::path& path) noexcept;

// The regular files (or the folders) in `folder`, each as a full path, in name order; none when
// the folder cannot be listed. An entry that cannot be examined is left out.
std::vector<std::filesystem::path> files_in(FileSystem& files, const std::filesystem::path& folder);
std::vector<std::filesystem::path> folders_in(FileSystem& files, const std::filesystem::path& folder);

// The whole content of the file at `path`. Throws std::system_error when it cannot be read, and
// std::length_error, reading no further, when it holds more than `max_bytes`: the reader of a
// configuration or a preset sets a size no real one comes near.
std::string read_whole_file(FileSystem& files, const std::filesystem::path& path, std::uintmax_t max_bytes);

// A file that ended before the bytes asked for: it was cut short while open.
class FileCutShort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file open for reading through a FileSystem; closed when the object goes.
class FileReader {
 public:
  // Opens `path`; throws std::system_error when it cannot be opened.
  FileReader(FileSystem& files, const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  ~FileReader();

  // The file's size now.
  std::uint64_t size() const;
  // Up to `size` bytes from the current position; fewer only at the end of the file.
  std::size_t read(char* buffer, std::size_t size);
  // Exactly `size` bytes from `offset` on, from any thread. Throws std::system_error when the
  // file cannot be read, FileCutShort when it ends before them.
  void read_exactly_at(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  void close() noexcept;

  FileSystem* files_;
  FileSystem::Handle handle_;
  bool open_ = false;
};

}  // namespace tolvane::platform
