// Reading ZIP archives: an opened archive that reads entries on demand or streams them, and
// whole-archive reads into an entry map.
//
// Reads stored (method 0) and Deflate (method 8) entries, ZIP64 archives and entries, entries
// followed by data descriptors (with or without their signature, 32- or 64-bit sizes), archive
// comments, and local headers that differ from the directory the way real writers make them
// (sizes left out, other extra fields); every size and checksum is taken from the archive's
// directory. Every entry's CRC-32 is checked. Refused with a ZipError in plain words: a file that
// is not a ZIP archive, a damaged one (cut short, bad offsets, overlapping entries, a failed
// checksum, sizes that lie), encrypted entries, other compression methods, archives split over
// several files, duplicate names, and anything over the ZipLimits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "zip/entries.hpp"
#include "zip/error.hpp"
#include "zip/limits.hpp"

namespace tolvane::zip {

// An archive whose directory has been read and checked; its entries are read from the file (or
// the bytes) when asked for. Every member is safe to call from several threads at once.
class ZipArchive {
 public:
  // The largest piece stream() hands to its sink, and the largest piece of compressed data it
  // reads at a time.
  static constexpr std::size_t STREAM_PIECE_BYTES = 1 << 20;

  // Opens the archive at `path` and reads its directory only; the file stays open until the
  // archive is destroyed, and every read of it goes through `files`. Throws ZipError when the file
  // cannot be read or is not an archive this program reads (see the top of this header), or when
  // it is over `limits`.
  static ZipArchive open(const std::filesystem::path& path, const ZipLimits& limits = {},
                         platform::FileSystem& files = platform::system_file_system());
  // The same over an archive already in memory. `bytes` must outlive the archive.
  static ZipArchive open_bytes(std::string_view bytes, const ZipLimits& limits = {});

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // The entry names exactly as stored, in directory order.
  const std::vector<std::string>& names() const;
  bool contains(std::string_view name) const;
  // The uncompressed size the directory declares for `name` (checked against the limits, and
  // against the real size when the entry is read). Throws ZipError when there is no such entry.
  std::uint64_t entry_size(std::string_view name) const;
  // The archive comment, empty when there is none.
  const std::string& comment() const;

  // The whole uncompressed bytes of `name`. Throws ZipError when there is no such entry or it is
  // damaged.
  std::string read(std::string_view name) const;

  // Hands the uncompressed bytes of `name` to `sink` in order, in pieces of at most
  // STREAM_PIECE_BYTES, reading the compressed data in pieces too, so memory stays flat whatever
  // the entry's size. The checksum is checked after the last piece: a ZipError then means the
  // pieces already handed over were damaged. An exception from `sink` stops the stream and
  // passes through.
  void stream(std::string_view name, const std::function<void(std::string_view piece)>& sink) const;

  // Every entry in directory order, each read whole (using more than one thread when the machine
  // has them). Throws ZipError at the first damaged entry.
  ZipEntries read_all() const;

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The entry map of the archive at `path`: ZipArchive::open(path, limits, files).read_all().
ZipEntries read_zip_file(const std::filesystem::path& path, const ZipLimits& limits = {},
                         platform::FileSystem& files = platform::system_file_system());
// The entry map of an archive already in memory.
ZipEntries read_zip_bytes(std::string_view bytes, const ZipLimits& limits = {});

}  // namespace tolvane::zip
