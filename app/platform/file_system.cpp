/*
 * Helpers built on the FileSystem interface: queries that turn certain failures into plain
 * answers, sorted folder listings, and a reader that owns one open handle. Reading a whole file
 * goes through that reader, so the handle is closed on every way out, exceptions included.
 */
#include "platform/file_system.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tolvane::platform {

std::optional<FileInfo> info_if_present(FileSystem& files, const std::filesystem::path& path) {
  try {
    return files.info(path);
  } catch (const std::system_error& failure) {
    // The second code arises when a parent in the path is itself a file, so nothing can exist
    // below it.
    if (failure.code() == std::errc::no_such_file_or_directory || failure.code() == std::errc::not_a_directory)
      return std::nullopt;
    // Other failures, such as denied access, must not pass for absence.
    throw;
  }
}

bool is_folder(FileSystem& files, const std::filesystem::path& path) noexcept {
  try {
    return files.info(path).is_folder;
  } catch (...) {
    return false;
  }
}

namespace {

// A folder that cannot be listed gives the same empty result as an empty one. Entries whose
// details cannot be had, perhaps because they vanished after the listing, are left out. Sorting
// makes the result independent of the listing's order.
template <class Keep>
std::vector<std::filesystem::path> entries_in(FileSystem& files, const std::filesystem::path& folder, Keep keep) {
  std::vector<std::string> names;
  try {
    names = files.list_folder(folder);
  } catch (const std::system_error&) {
    return {};
  }
  std::sort(names.begin(), names.end());
  std::vector<std::filesystem::path> kept;
  for (const std::string& name : names) {
    std::filesystem::path path = folder / name;
    try {
      if (keep(files.info(path))) kept.push_back(std::move(path));
    } catch (const std::system_error&) {
    }
  }
  return kept;
}

}  // namespace

std::vector<std::filesystem::path> files_in(FileSystem& files, const std::filesystem::path& folder) {
  return entries_in(files, folder, [](const FileInfo& info) { return info.is_regular; });
}

std::vector<std::filesystem::path> folders_in(FileSystem& files, const std::filesystem::path& folder) {
  return entries_in(files, folder, [](const FileInfo& info) { return info.is_folder; });
}

// The limit is checked against the reported size and again against the bytes actually read. The
// one spare byte in the buffer lets an unchanged file reach its end without growing it.
std::string read_whole_file(FileSystem& files, const std::filesystem::path& path, std::uintmax_t max_bytes) {
  FileReader file(files, path);
  std::uint64_t size = file.size();
  if (size > max_bytes) throw std::length_error(path.filename().string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  // The size is only a hint: the file may grow or shrink while it is read.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() > max_bytes) throw std::length_error(path.filename().string() + " is larger than " + std::to_string(max_bytes) + " bytes");
      // Growth stops one byte past the limit, enough to prove the file too large. With a limit of
      // 10 and a reported size of 3, the buffer goes 4, 8, 11, and filling 11 throws.
      text.resize(std::min<std::uintmax_t>(text.size() * 2, max_bytes + 1));
    }
    std::size_t got = file.read(text.data() + have, text.size() - have);
    if (got == 0) break;
    have += got;
  }
  text.resize(have);
  return text;
}

// Keeps a pointer to `files`, which must outlive the reader.
FileReader::FileReader(FileSystem& files, const std::filesystem::path& path)
    : files_(&files), handle_(files.open_to_read(path)), open_(true) {}

// Clearing the other's flag leaves exactly one reader to close the handle.
FileReader::FileReader(FileReader&& other) noexcept
    : files_(other.files_), handle_(other.handle_), open_(std::exchange(other.open_, false)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // The handle held so far would leak if it were overwritten unclosed.
    close();
    files_ = other.files_;
    handle_ = other.handle_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

FileReader::~FileReader() { close(); }

void FileReader::close() noexcept {
  if (!open_) return;
  // Cleared first, so a repeated call does nothing even after a failed close.
  open_ = false;
  try {
    files_->close(handle_);
  } catch (...) {
    // Nothing was written, so a failed close loses nothing.
  }
}

std::uint64_t FileReader::size() const { return files_->info(handle_).size; }

// Repeats short reads, so a result below `size` means the file's end was reached.
std::size_t FileReader::read(char* buffer, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    std::size_t got = files_->read(handle_, buffer + have, size - have);
    if (got == 0) break;
    have += got;
  }
  return have;
}

// Unlike `read`, treats an early end as an error; the buffer may by then be partly filled.
void FileReader::read_exactly_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  std::size_t have = 0;
  while (have < size) {
    std::size_t got = files_->read_at(handle_, offset + have, buffer + have, size - have);
    if (got == 0) throw FileCutShort("the file ended early");
    have += got;
  }
}

}  // namespace tolvane::platform
