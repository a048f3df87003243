/*
 * An archive is built in three stages: names are normalised and checked, the entries are
 * compressed, and the records are then appended to one string in order. Compression may run on
 * several threads, but its results are kept by map position, so the layout does not depend on
 * which thread finishes first. All compressed sizes and checksums are known before the first
 * header is written, which is why no data descriptors are needed. Local headers record their
 * offsets as they go out, the central directory repeats them, and the end records point back to
 * the directory.
 */
#include "zip/writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/local_time.hpp"
#include "zip/format.hpp"
#include "zip/parallel.hpp"

namespace tolvane::zip {
namespace {

using namespace format;

// zlib's default level; libdeflate's level 6 is its counterpart (and its own default).
constexpr int DEFLATE_LEVEL = 6;
// Below this much data the entries are compressed on the caller's thread alone.
constexpr std::uint64_t PARALLEL_WRITE_BYTES = 1 << 20;
// The name length is a 16-bit field in both headers.
constexpr std::size_t MAX_NAME_BYTES = 0xFFFF;

// Two packed 16-bit fields: hour, minute and half-seconds in `time`, and years since 1980, month
// and day in `date`.
struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// `when` in local time as MS-DOS packs it; the format cannot hold years before 1980 or after 2107.
DosStamp dos_stamp(std::chrono::system_clock::time_point when) {
  std::string text = platform::format_local_time("%Y %m %d %H %M %S", when);
  // from_chars leaves a number alone when it finds no digits, so a part missing from the text
  // keeps its default here.
  int parts[6] = {1980, 1, 1, 0, 0, 0};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int& part : parts) {
    while (at < end && *at == ' ') ++at;
    at = std::from_chars(at, end, part).ptr;
  }
  auto [year, month, day, hour, minute, second] = parts;
  // The whole stamp moves to the nearest end of the range, since changing the year alone would
  // give an unrelated date.
  if (year < 1980) year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (year > 2107) year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  // Seconds are halved to fit five bits. For 2024-05-06 07:08:09, time is 7 * 2048 + 8 * 32 + 4 =
  // 14596 and date is 44 * 512 + 5 * 32 + 6 = 22694.
  return {static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

// Owns one libdeflate compressor; copying is disabled because two owners would free the same
// handle.
struct Compressor {
  libdeflate_compressor* handle = nullptr;
  Compressor() : handle(libdeflate_alloc_compressor(DEFLATE_LEVEL)) {
    if (!handle) throw std::bad_alloc();
  }
  ~Compressor() { libdeflate_free_compressor(handle); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

struct Compressed {
  // Allocated at the worst-case size but not zero-filled, so only the pages written cost memory.
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

// Compresses one entry in a single call. Even empty input produces a short Deflate stream, so a
// result of zero means only that the output did not fit.
Compressed compress(std::string_view bytes, Compressor& compressor) {
  Compressed result;
  std::size_t bound = libdeflate_deflate_compress_bound(compressor.handle, bytes.size());
  result.data.reset(new char[bound]);
  result.size = libdeflate_deflate_compress(compressor.handle, bytes.data(), bytes.size(), result.data.get(), bound);
  // The bound is libdeflate's promise; zero would mean it broke it.
  if (result.size == 0) throw std::length_error("Deflate output exceeded its bound");
  // ZIP's checksum covers the uncompressed bytes, not the Deflate output.
  result.crc = libdeflate_crc32(0, bytes.data(), bytes.size());
  return result;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Gives the value itself, or the mark that sends readers to the ZIP64 extra field. The caller must
// then write the real value there.
std::uint32_t field32(std::uint64_t value, bool in_zip64_extra) {
  return in_zip64_extra ? ZIP64_MARK_32 : static_cast<std::uint32_t>(value);
}

}  // namespace

// Only views are built here; they point into `map`, which has to stay unchanged until the call
// returns.
std::string write_zip(const ZipEntries& map, const ZipWriteOptions& options) {
  std::vector<EntryView> views;
  views.reserve(map.size());
  for (const auto& entry : map) views.push_back({entry.name, entry.bytes});
  return write_zip(std::span<const EntryView>(views), options);
}

std::string write_zip(std::span<const EntryView> entries, const ZipWriteOptions& options) {
  const std::size_t count = entries.size();
  std::vector<std::string> names;
  names.reserve(count);
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : entries) {
    std::string name(entry.name);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() > MAX_NAME_BYTES) {
      throw ZipError("the entry name " + name.substr(0, 200) + "... is too long to store in an archive");
    }
    names.push_back(std::move(name));
  }
  // A separate pass, because `seen` holds views into the strings of `names`, which must be in
  // their final place first. Names equal from the start are refused here as well as pairs such as
  // a\b and a/b.
  for (const std::string& name : names) {
    if (!seen.insert(name).second) {
      throw ZipError("two entries would both be stored as " + name + " once backslashes become slashes");
    }
  }

  // Largest first, so that the threads finish together.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].bytes.size() > entries[b].bytes.size(); });
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += entry.bytes.size();
  std::size_t workers = total < PARALLEL_WRITE_BYTES ? 1 : zip_worker_count();
  // A libdeflate compressor cannot serve two threads at once, so each worker number has its own,
  // reused for all the entries that worker takes.
  std::vector<std::unique_ptr<Compressor>> compressors(workers);
  for (auto& compressor : compressors) compressor = std::make_unique<Compressor>();
  std::vector<Compressed> compressed(count);
  run_in_parallel(count, workers, [&](std::size_t index, std::size_t worker) {
    // `index` is a rank by size and `position` the place in the map; storing by position keeps the
    // archive in map order.
    std::size_t position = order[index];
    compressed[position] = compress(entries[position].bytes, *compressors[worker]);
  });
  compressors.clear();

  const DosStamp stamp = dos_stamp(options.stamp.value_or(std::chrono::system_clock::now()));
  const bool force = options.force_zip64;
  // The comparison includes equality because 0xFFFFFFFF is itself the mark: a size of exactly
  // 4,294,967,295 bytes could not be told from it.
  auto sizes_need_zip64 = [&](std::size_t i) {
    return force || entries[i].bytes.size() >= ZIP64_MARK_32 || compressed[i].size >= ZIP64_MARK_32;
  };

  // An upper bound, so that `out` is allocated once and never copied while it grows. The 20 and 28
  // are the largest ZIP64 extra fields: 4 bytes of header plus two sizes in a local header, or
  // plus two sizes and an offset in a central one. One entry named "a" with 10 compressed bytes
  // reserves 98 + 30 + 46 + 2 + 10 + 48 = 234 bytes.
  std::uint64_t archive_size = END_RECORD_BYTES + ZIP64_END_RECORD_BYTES + ZIP64_LOCATOR_BYTES;
  for (std::size_t i = 0; i < count; ++i) {
    archive_size += LOCAL_HEADER_BYTES + CENTRAL_HEADER_BYTES + 2 * names[i].size() + compressed[i].size + 20 + 28;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(archive_size));

  std::vector<std::uint64_t> offsets(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    bool zip64_sizes = sizes_need_zip64(i);
    offsets[i] = out.size();
    // A local header has no offset field; this only raises its version, so that it agrees with the
    // one in the central header.
    bool zip64_offset = force || offsets[i] >= ZIP64_MARK_32;
    put32(out, LOCAL_HEADER_SIGNATURE);
    put16(out, zip64_sizes || zip64_offset ? VERSION_ZIP64 : VERSION_DEFLATE);
    put16(out, is_ascii(name) ? 0 : FLAG_UTF8_NAME);
    put16(out, METHOD_DEFLATE);
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, compressed[i].crc);
    put32(out, field32(compressed[i].size, zip64_sizes));
    put32(out, field32(entries[i].bytes.size(), zip64_sizes));
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, zip64_sizes ? 20 : 0);
    out += name;
    if (zip64_sizes) {
      // In a local header the ZIP64 field holds both sizes, whichever of them overflowed.
      put16(out, ZIP64_EXTRA_ID);
      put16(out, 16);
      put64(out, entries[i].bytes.size());
      put64(out, compressed[i].size);
    }
    out.append(compressed[i].data.get(), compressed[i].size);
    // Freed as soon as it is copied, so the compressed data is not held twice for the whole
    // archive. The size and checksum stay for the directory.
    compressed[i].data.reset();
  }

  const std::uint64_t directory_offset = out.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    std::uint64_t size = entries[i].bytes.size();
    // Unlike the local header, a central header marks and stores only the values that overflow, so
    // each is judged by itself.
    bool big_size = force || size >= ZIP64_MARK_32;
    bool big_compressed = force || compressed[i].size >= ZIP64_MARK_32;
    bool big_offset = force || offsets[i] >= ZIP64_MARK_32;
    // Eight bytes for each value that moved: 8 when only the offset is too large, 24 when ZIP64 is
    // forced. The field's own 4-byte header is added below.
    std::uint16_t extra_length = static_cast<std::uint16_t>(8 * (big_size + big_compressed + big_offset));
    std::uint16_t version = sizes_need_zip64(i) || big_offset ? VERSION_ZIP64 : VERSION_DEFLATE;
    put32(out, CENTRAL_HEADER_SIGNATURE);
    put16(out, version);  // made by: MS-DOS attributes (host 0), so extractors use their own permissions
    put16(out, version);  // needed to extract
    put16(out, is_ascii(name) ? 0 : FLAG_UTF8_NAME);
    put16(out, METHOD_DEFLATE);
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, compressed[i].crc);
    put32(out, field32(compressed[i].size, big_compressed));
    put32(out, field32(size, big_size));
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, extra_length ? extra_length + 4 : 0);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, field32(offsets[i], big_offset));
    out += name;
    if (extra_length) {
      put16(out, ZIP64_EXTRA_ID);
      put16(out, extra_length);
      // The order is fixed by the format. Readers tell which values are present from the marked
      // 32-bit fields, so these conditions must match the ones used above.
      if (big_size) put64(out, size);
      if (big_compressed) put64(out, compressed[i].size);
      if (big_offset) put64(out, offsets[i]);
    }
  }
  const std::uint64_t directory_size = out.size() - directory_offset;

  // A count of 65,535 already needs the ZIP64 record, because that number is the 16-bit mark.
  bool many = force || count >= ZIP64_MARK_16;
  bool big_directory = force || directory_size >= ZIP64_MARK_32;
  bool far_directory = force || directory_offset >= ZIP64_MARK_32;
  if (many || big_directory || far_directory) {
    const std::uint64_t record_offset = out.size();
    put32(out, ZIP64_END_RECORD_SIGNATURE);
    put64(out, ZIP64_END_RECORD_BYTES - 12);  // the record's size, not counting these first 12 bytes
    put16(out, VERSION_ZIP64);
    put16(out, VERSION_ZIP64);
    put32(out, 0);  // this disk
    put32(out, 0);  // the disk where the directory starts
    // Entries on this disk, then entries in all; they are equal since the archive is a single
    // piece.
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, ZIP64_LOCATOR_SIGNATURE);
    put32(out, 0);  // the disk with the ZIP64 end record
    put64(out, record_offset);
    put32(out, 1);  // disks in all
  }
  // The classic end record comes last in either case. Only the fields that overflow are marked, so
  // an archive with a far directory but few entries still shows its real count here.
  put32(out, END_RECORD_SIGNATURE);
  put16(out, 0);
  put16(out, 0);
  std::uint16_t count16 = many ? ZIP64_MARK_16 : static_cast<std::uint16_t>(count);
  put16(out, count16);
  put16(out, count16);
  put32(out, field32(directory_size, big_directory));
  put32(out, field32(directory_offset, far_directory));
  put16(out, 0);  // comment length
  return out;
}

}  // namespace tolvane::zip
