// Where an archive's bytes come from: a file read in place by position, or bytes already in
// memory. Internal to the ZIP container; it lets the file and the in-memory reader share one
// parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file_system.hpp"

namespace tolvane::zip {

// A reusable piece of memory that is not zero-filled when it grows, for compressed data read
// from a file (up to hundreds of megabytes for a big mesh).
class ZipBuffer {
 public:
  char* reserve(std::size_t bytes);
  // Gives the memory back when it is larger than `keep` bytes.
  void release_above(std::size_t keep);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

class ZipSource {
 public:
  // Opens the file for reading through `files`; throws ZipError when it cannot be opened.
  static ZipSource file(const std::filesystem::path& path, platform::FileSystem& files);
  // Reads `bytes` in place; they must outlive the source.
  static ZipSource memory(std::string_view bytes);

  std::uint64_t size() const { return size_; }
  // The `length` bytes at `offset`: a view of the source's own memory, or of `buffer` after
  // reading them into it. Safe to call from several threads at once. Throws ZipError when the
  // range is past the end or the file cannot be read.
  std::string_view bytes_at(std::uint64_t offset, std::size_t length, ZipBuffer& buffer) const;
  // Copies the `length` bytes at `offset` to `out`; throws as bytes_at does.
  void copy_to(std::uint64_t offset, std::size_t length, char* out) const;

 private:
  ZipSource() = default;
  void read_file(std::uint64_t offset, std::size_t length, char* out) const;

  std::string_view memory_;
  // Reads by position, so threads reading different entries need not take turns.
  std::optional<platform::FileReader> file_;
  std::uint64_t size_ = 0;
};

}  // namespace tolvane::zip
