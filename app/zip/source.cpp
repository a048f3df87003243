#include "zip/source.hpp"

#include <system_error>
#include <utility>

#include "zip/error.hpp"

namespace tolvane::zip {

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

ZipSource ZipSource::file(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw ZipError("the file does not exist");
  if (std::filesystem::is_directory(status)) throw ZipError("this is a folder, not a file");
  ZipSource source;
  source.file_ = std::make_unique<std::ifstream>();
  // Reads are large or few; a stream buffer would only add a copy.
  source.file_->rdbuf()->pubsetbuf(nullptr, 0);
  source.file_->open(path, std::ios::binary);
  if (!source.file_->is_open()) throw ZipError("the file cannot be opened for reading");
  auto end = source.file_->rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
  if (end == std::streampos(-1)) throw ZipError("the file cannot be read");
  source.size_ = static_cast<std::uint64_t>(static_cast<std::streamoff>(end));
  source.file_mutex_ = std::make_unique<std::mutex>();
  return source;
}

ZipSource ZipSource::memory(std::string_view bytes) {
  ZipSource source;
  source.memory_ = bytes;
  source.size_ = bytes.size();
  return source;
}

ZipSource::ZipSource(ZipSource&&) noexcept = default;
ZipSource& ZipSource::operator=(ZipSource&&) noexcept = default;
ZipSource::~ZipSource() = default;

std::string_view ZipSource::bytes_at(std::uint64_t offset, std::size_t length, ZipBuffer& buffer) const {
  if (offset > size_ || length > size_ - offset) throw ZipError("the archive is damaged: it ends too early");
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
  std::lock_guard lock(*file_mutex_);
  auto* file = file_->rdbuf();
  if (file->pubseekpos(static_cast<std::streamoff>(offset), std::ios::in) == std::streampos(-1) ||
      file->sgetn(out, static_cast<std::streamsize>(length)) != static_cast<std::streamsize>(length)) {
    throw ZipError("the file cannot be read (it may have changed while it was open)");
  }
}

}  // namespace tolvane::zip
