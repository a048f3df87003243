// Writing an entry map as a new ZIP archive, built whole in memory.
//
// The archive holds the entries in map order. Every name has each backslash replaced by a forward
// slash (the 3MF packaging rule: slicers refuse archives with backslash names); a non-ASCII name
// is marked as UTF-8 (flag bit 11). Every entry is compressed with Deflate at the default level,
// whatever it had before, and stamped with one local date and time. ZIP64 records are written
// where sizes, offsets or the entry count need them; no data descriptors and no archive comment.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "zip/entries.hpp"
#include "zip/error.hpp"

namespace tolvane::zip {

struct ZipWriteOptions {
  // The time every entry is stamped with, in local time at two-second precision; empty means now.
  std::optional<std::chrono::system_clock::time_point> stamp;
  // Writes the ZIP64 records for every entry and for the end of the archive even when nothing
  // needs them (as Python's force_zip64 does), which shows that other readers follow them without
  // writing gigabytes.
  bool force_zip64 = false;
};

// The bytes of the archive. Entries are compressed on several threads when the machine has them.
// Throws ZipError when a name cannot be stored (longer than 65 535 bytes), or when two names become
// the same once their backslashes are replaced.
std::string write_zip(const ZipEntries& entries, const ZipWriteOptions& options = {});

// One entry as write_zip reads it: its name and bytes, owned elsewhere.
struct EntryView {
  std::string_view name;
  std::string_view bytes;
};
// The same for entries that live elsewhere, in this order: a save that changed one small text
// need not copy a model of hundreds of megabytes into a new map first.
std::string write_zip(std::span<const EntryView> entries, const ZipWriteOptions& options = {});

}  // namespace tolvane::zip
