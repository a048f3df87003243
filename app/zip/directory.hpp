// The records of a ZIP archive that say where its entries are (PKWARE's APPNOTE, 4.3): the end
// record, the ZIP64 end record and its locator, one central header per entry and the local header
// before each entry's data. Each is a struct of named fields with a decode function that takes the
// bytes where the record should be and answers nothing unless they are enough for the whole record
// and begin with its signature, so a caller never counts offsets into hostile bytes. What the
// fields say (split archives, limits, encryption) is judged by the reader, archive.cpp. Internal to
// the ZIP container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/format.hpp"

namespace tolvane::zip {

// The end of central directory record, the last record of every archive; an archive comment of
// `comment_length` bytes may follow it.
struct EndRecord {
  static constexpr std::size_t BYTES = format::END_RECORD_BYTES;

  std::uint16_t disk = 0;            // the number of this disk
  std::uint16_t directory_disk = 0;  // the disk where the directory starts
  std::uint16_t entries_here = 0;    // entries in the directory on this disk
  std::uint16_t entry_count = 0;     // entries in the whole directory
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::uint16_t comment_length = 0;

  static std::optional<EndRecord> decode(std::string_view bytes);
};

// Where the end record lies in `tail`, the last bytes of the file (at most EndRecord::BYTES plus
// the longest comment). Scanning back from the end, a record whose comment reaches exactly to the
// end wins (a comment may itself hold the signature); else the last one found, its comment then
// cut at the end of the file (copies cut short inside the comment still hold every entry, and
// other readers take them too). Nothing when there is none.
std::optional<std::size_t> find_end_record(std::string_view tail);

// The ZIP64 end record locator, just before the end record of an archive that has ZIP64 records.
struct Zip64Locator {
  static constexpr std::size_t BYTES = format::ZIP64_LOCATOR_BYTES;

  std::uint32_t record_disk = 0;  // the disk holding the ZIP64 end record
  std::uint64_t record_offset = 0;
  std::uint32_t disk_count = 0;

  static std::optional<Zip64Locator> decode(std::string_view bytes);
};

// The ZIP64 end record: the end record's counts, sizes and offset in 32 and 64 bits.
struct Zip64EndRecord {
  static constexpr std::size_t BYTES = format::ZIP64_END_RECORD_BYTES;

  std::uint32_t disk = 0;
  std::uint32_t directory_disk = 0;
  std::uint64_t entries_here = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;

  static std::optional<Zip64EndRecord> decode(std::string_view bytes);
};

// One entry's header in the central directory, with its name, extra field and comment.
struct CentralHeader {
  static constexpr std::size_t BYTES = format::CENTRAL_HEADER_BYTES;

  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  // Widened to 64 bits; read_zip64_extra replaces those that hold the ZIP64 mark.
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint32_t start_disk = 0;
  std::uint64_t local_header_offset = 0;
  std::string_view name;   // views into the bytes decoded
  std::string_view extra;
  // The whole record's length: BYTES, the name, the extra field and the comment.
  std::size_t record_bytes = 0;

  // The header at the start of `bytes`.
  static std::optional<CentralHeader> decode(std::string_view bytes);

  // Takes the 64-bit size, compressed size, offset and disk from the ZIP64 extra field, in that
  // order and only for the fields that hold the ZIP64 mark. False when such a field is marked
  // and the extra field lacks its value.
  bool read_zip64_extra();
};

// The header before an entry's data: its fixed part, whose name and extra field follow it.
struct LocalHeader {
  static constexpr std::size_t BYTES = format::LOCAL_HEADER_BYTES;

  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;

  static std::optional<LocalHeader> decode(std::string_view bytes);
};

// Where one entry lies, as its central header says.
struct EntryPlace {
  std::uint64_t offset = 0;      // of its local header
  std::uint64_t name_bytes = 0;  // the local header carries the same name
  std::uint64_t compressed = 0;
};

// The overlap check. Every entry must lie whole before the next one by offset and before the
// directory: an entry sharing another's bytes is how an overlapping zip bomb multiplies its output.
// Returns, for each entry in the order given, where the next entry (or the directory) begins: the
// end its data may not pass. Throws ZipError naming, through `name_of(index)`, the entry that lies
// outside the file's data or overlaps the one after it.
std::vector<std::uint64_t> entry_span_ends(std::span<const EntryPlace> places, std::uint64_t directory_offset,
                                           const std::function<std::string(std::size_t index)>& name_of);

}  // namespace tolvane::zip
