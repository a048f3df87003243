/*
 * Archive bytes are served by position from one of two places, an open file or a view of memory,
 * and the presence of `file_` decides which. Both ways of reading first check the range against
 * the size noted when the source was made. File reads then go through one helper that turns
 * platform failures into ZipError. A ZipBuffer belongs to the caller and holds what was read, so
 * the source itself changes nothing while reading.
 */
#include "zip/source.hpp"

#include <system_error>
#include <utility>

#include "zip/error.hpp"

namespace tolvane::zip {

// Growing drops the old contents without copying them and invalidates earlier pointers and views;
// a smaller request returns the same, larger block.
char* ZipBuffer::reserve(std::size_t bytes) {
  if (bytes > capacity_) {
    // Default-initialised, so untouched pages of a large buffer cost nothing.
    data_.reset(new char[bytes]);
    capacity_ = bytes;
  }
  return data_.get();
}

void ZipBuffer::release_above(std::size_t keep) {
  if (capacity_ > keep) {
    data_.reset();
    capacity_ = 0;
  }
}

ZipSource ZipSource::file(const std::filesystem::path& path, platform::FileSystem& files) {
  ZipSource source;
  // The ZipErrors thrown inside this block pass the handler untouched, because ZipError is a
  // runtime_error but not a system_error.
  try {
    std::optional<platform::FileInfo> info = platform::info_if_present(files, path);
    if (!info) throw ZipError("the file does not exist");
    if (info->is_folder) throw ZipError("this is a folder, not a file");
    source.file_.emplace(files, path);
    source.size_ = source.file_->size();
  } catch (const std::system_error& failure) {
    throw ZipError("the file cannot be opened for reading (" + failure.code().message() + ")");
  }
  return source;
}

ZipSource ZipSource::memory(std::string_view bytes) {
  ZipSource source;
  source.memory_ = bytes;
  source.size_ = bytes.size();
  return source;
}

std::string_view ZipSource::bytes_at(std::uint64_t offset, std::size_t length, ZipBuffer& buffer) const {
  // Compared by subtraction because `offset + length` could wrap around for offsets taken from a
  // damaged archive. With 100 bytes, offset 90 and length 20, only 10 remain and the range is
  // refused.
  if (offset > size_ || length > size_ - offset) throw ZipError("the archive is damaged: it ends too early");
  // The view points into the caller's memory and `buffer` stays unused; for a file, the view lasts
  // only until the buffer is reused.
  if (!file_) return memory_.substr(static_cast<std::size_t>(offset), length);
  char* out = buffer.reserve(length);
  read_file(offset, length, out);
  return {out, length};
}

void ZipSource::copy_to(std::uint64_t offset, std::size_t length, char* out) const {
  if (offset > size_ || length > size_ - offset) throw ZipError("the archive is damaged: it ends too early");
  if (!file_) {
    memory_.copy(out, length, static_cast<std::size_t>(offset));
    return;
  }
  read_file(offset, length, out);
}

void ZipSource::read_file(std::uint64_t offset, std::size_t length, char* out) const {
  try {
    file_->read_exactly_at(offset, out, length);
  } catch (const platform::FileCutShort&) {
    throw ZipError("the file cannot be read (it may have changed while it was open)");
  } catch (const std::system_error& failure) {
    throw ZipError("the file cannot be read (" + failure.code().message() + ")");
  }
}

}  // namespace tolvane::zip
