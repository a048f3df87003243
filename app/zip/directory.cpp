#include "zip/directory.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "zip/error.hpp"
#include "zip/format.hpp"

namespace tolvane::zip {
namespace {

using namespace format;

// The record's fixed part: `bytes` holds at least `size` bytes and begins with `signature`.
bool holds_record(std::string_view bytes, std::size_t size, std::uint32_t signature) {
  return bytes.size() >= size && get32(bytes.data()) == signature;
}

// Field readers at an offset of the record's fixed part, which holds_record has measured.
struct Fields {
  const char* at;
  std::uint16_t u16(std::size_t offset) const { return get16(at + offset); }
  std::uint32_t u32(std::size_t offset) const { return get32(at + offset); }
  std::uint64_t u64(std::size_t offset) const { return get64(at + offset); }
};

}  // namespace

std::optional<EndRecord> EndRecord::decode(std::string_view bytes) {
  if (!holds_record(bytes, BYTES, END_RECORD_SIGNATURE)) return std::nullopt;
  const Fields f{bytes.data()};
  EndRecord record;
  record.disk = f.u16(4);
  record.directory_disk = f.u16(6);
  record.entries_here = f.u16(8);
  record.entry_count = f.u16(10);
  record.directory_size = f.u32(12);
  record.directory_offset = f.u32(16);
  record.comment_length = f.u16(20);
  return record;
}

std::optional<std::size_t> find_end_record(std::string_view tail) {
  if (tail.size() < EndRecord::BYTES) return std::nullopt;
  std::optional<std::size_t> loose;
  for (std::size_t at = tail.size() - EndRecord::BYTES + 1; at-- > 0;) {
    std::optional<EndRecord> record = EndRecord::decode(tail.substr(at));
    if (!record) continue;
    if (at + EndRecord::BYTES + record->comment_length == tail.size()) return at;
    if (!loose) loose = at;
  }
  return loose;
}

std::optional<Zip64Locator> Zip64Locator::decode(std::string_view bytes) {
  if (!holds_record(bytes, BYTES, ZIP64_LOCATOR_SIGNATURE)) return std::nullopt;
  const Fields f{bytes.data()};
  Zip64Locator locator;
  locator.record_disk = f.u32(4);
  locator.record_offset = f.u64(8);
  locator.disk_count = f.u32(16);
  return locator;
}

std::optional<Zip64EndRecord> Zip64EndRecord::decode(std::string_view bytes) {
  if (!holds_record(bytes, BYTES, ZIP64_END_RECORD_SIGNATURE)) return std::nullopt;
  // Bytes 4 to 15 hold the record's own size and the versions, which the reader does not need.
  const Fields f{bytes.data()};
  Zip64EndRecord record;
  record.disk = f.u32(16);
  record.directory_disk = f.u32(20);
  record.entries_here = f.u64(24);
  record.entry_count = f.u64(32);
  record.directory_size = f.u64(40);
  record.directory_offset = f.u64(48);
  return record;
}

std::optional<CentralHeader> CentralHeader::decode(std::string_view bytes) {
  if (!holds_record(bytes, BYTES, CENTRAL_HEADER_SIGNATURE)) return std::nullopt;
  // Bytes 4 to 7 hold the versions, 12 to 15 the time stamp, 36 to 41 the file attributes.
  const Fields f{bytes.data()};
  CentralHeader header;
  header.flags = f.u16(8);
  header.method = f.u16(10);
  header.crc = f.u32(16);
  header.compressed = f.u32(20);
  header.size = f.u32(24);
  const std::size_t name_length = f.u16(28), extra_length = f.u16(30), comment_length = f.u16(32);
  header.start_disk = f.u16(34);
  header.local_header_offset = f.u32(42);
  if (bytes.size() - BYTES < name_length + extra_length + comment_length) return std::nullopt;
  header.name = bytes.substr(BYTES, name_length);
  header.extra = bytes.substr(BYTES + name_length, extra_length);
  header.record_bytes = BYTES + name_length + extra_length + comment_length;
  return header;
}

bool CentralHeader::read_zip64_extra() {
  const bool need_size = size == ZIP64_MARK_32, need_compressed = compressed == ZIP64_MARK_32,
             need_offset = local_header_offset == ZIP64_MARK_32, need_disk = start_disk == ZIP64_MARK_16;
  if (!need_size && !need_compressed && !need_offset && !need_disk) return true;
  std::string_view rest = extra;
  // The extra field is a run of (id, length, data) blocks; the ZIP64 one may be anywhere in it.
  while (rest.size() >= 4) {
    const std::uint16_t id = get16(rest.data());
    const std::size_t length = get16(rest.data() + 2);
    if (length > rest.size() - 4) return false;
    if (id == ZIP64_EXTRA_ID) {
      std::string_view field = rest.substr(4, length);
      const std::size_t needed = 8 * (need_size + need_compressed + need_offset) + 4 * need_disk;
      if (field.size() < needed) return false;
      const char* at = field.data();
      if (need_size) size = get64(at), at += 8;
      if (need_compressed) compressed = get64(at), at += 8;
      if (need_offset) local_header_offset = get64(at), at += 8;
      if (need_disk) start_disk = get32(at);
      return true;
    }
    rest.remove_prefix(4 + length);
  }
  return false;
}

std::optional<LocalHeader> LocalHeader::decode(std::string_view bytes) {
  if (!holds_record(bytes, BYTES, LOCAL_HEADER_SIGNATURE)) return std::nullopt;
  // The sizes, checksum and extra fields here are not used: data-descriptor writers leave them
  // empty, and writers put other extra fields here than in the directory.
  const Fields f{bytes.data()};
  LocalHeader header;
  header.name_length = f.u16(26);
  header.extra_length = f.u16(28);
  return header;
}

std::vector<std::uint64_t> entry_span_ends(std::span<const EntryPlace> places, std::uint64_t directory_offset,
                                           const std::function<std::string(std::size_t index)>& name_of) {
  std::vector<std::size_t> by_offset(places.size());
  std::iota(by_offset.begin(), by_offset.end(), std::size_t{0});
  std::sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(places[a].offset, a) < std::pair(places[b].offset, b);
  });
  std::vector<std::uint64_t> ends(places.size());
  for (std::size_t k = 0; k < by_offset.size(); ++k) {
    const std::size_t index = by_offset[k];
    const EntryPlace& place = places[index];
    const bool last = k + 1 == by_offset.size();
    const std::uint64_t next = last ? directory_offset : places[by_offset[k + 1]].offset;
    const std::uint64_t header = LocalHeader::BYTES + place.name_bytes;
    if (place.offset > directory_offset || directory_offset - place.offset < header ||
        directory_offset - place.offset - header < place.compressed) {
      throw ZipError("the archive is damaged: entry " + name_of(index) + " lies outside the file's data");
    }
    if (place.offset + header + place.compressed > next) {
      throw ZipError("the archive is damaged: entry " + name_of(index) + " overlaps entry " + name_of(by_offset[k + 1]));
    }
    ends[index] = next;
  }
  return ends;
}

}  // namespace tolvane::zip
