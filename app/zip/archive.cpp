/*
 * Reads ZIP archives from a file or from memory. Opening parses the whole directory and applies
 * the limits before any entry is decompressed. Each read then checks the entry's local header,
 * decompresses or copies its data, and compares length and checksum with the directory's record;
 * an entry can be read whole, streamed in pieces, or read with all the others on several threads.
 * The vectors of names and records and the index share one numbering, fixed once the directory is
 * read, and failed checks throw ZipError.
 */
#include "zip/archive.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "text/number_text.hpp"
#include "zip/directory.hpp"
#include "zip/format.hpp"
#include "zip/parallel.hpp"
#include "zip/source.hpp"

namespace tolvane::zip {
namespace {

using namespace format;

// Below this much uncompressed data a whole-archive read stays on the caller's thread: starting
// threads would cost more than it saves.
constexpr std::uint64_t PARALLEL_READ_BYTES = 4 << 20;
// A whole-archive read keeps at most this much compressed data read from the file for the next
// entry; a big mesh's is given back at once, as the entries read so far are all still held.
constexpr std::size_t KEPT_BUFFER_BYTES = 64 << 20;
// Entry names in messages are cut to this many bytes.
constexpr std::size_t SHOWN_NAME_BYTES = 200;

// Together with std::equal_to<>, is_transparent lets the index be searched with a string_view
// without building a string for each lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// What the directory says about one entry, checked against the limits and the other entries.
struct Record {
  std::uint64_t offset = 0;      // of its local header
  std::uint64_t compressed = 0;  // bytes of compressed data
  std::uint64_t size = 0;        // uncompressed bytes
  std::uint64_t span_end = 0;    // where the next entry (or the directory) begins
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

// An entry name as it may appear in a message: control bytes become "?" and a long name is cut.
std::string shown(std::string_view name) {
  std::string text;
  for (unsigned char c : name.substr(0, SHOWN_NAME_BYTES)) text += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  if (name.size() > SHOWN_NAME_BYTES) text += "...";
  return text;
}

std::string entry(std::string_view name) { return "entry " + shown(name); }

// Never returns, so the code after a test such as `if (!header)` can use the header.
[[noreturn]] void damaged(const std::string& what) { throw ZipError("the archive is damaged: " + what); }

[[noreturn]] void split_archive() {
  throw ZipError("the archive is split over several files (a multi-part archive), which Tolvane cannot read");
}

// A size as a person reads it: "512 bytes", "3.2 MB", "1.7 GB".
std::string amount(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  // Steps are of 1000, not 1024: 3,200,000 bytes are 3200 kB, then 3.2 MB. The bound of 5 is the
  // last unit's index, so larger values stay in EB.
  while (value >= 1000 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  return text::fixed_decimals(value, 1) + " " + units[unit];
}

// A method without a name here shows its number alone: 14 gives "14 (LZMA)", 50 gives "50".
std::string method_text(std::uint16_t method) {
  const char* name = nullptr;
  switch (method) {
    case 1: name = "Shrink"; break;
    case 6: name = "Implode"; break;
    case 9: name = "Deflate64"; break;
    case 12: name = "bzip2"; break;
    case 14: name = "LZMA"; break;
    case 93: name = "Zstandard"; break;
    case 95: name = "XZ"; break;
    case 98: name = "PPMd"; break;
    case 99: name = "AES encryption"; break;
    default: break;
  }
  std::string text = std::to_string(method);
  if (name) text += std::string(" (") + name + ")";
  return text;
}

// Whether `size` is more than `ratio` times `compressed`, without overflow.
bool over_ratio(std::uint64_t size, std::uint64_t compressed, std::uint64_t ratio) {
  // A ratio of 0 switches the test off, and also keeps the division below from dividing by zero.
  if (ratio == 0) return false;
  // Dividing the size avoids a product that could overflow. With size 1001 and ratio 100, allowed
  // is 10 with 1 left over, so 10 compressed bytes are over the ratio and 11 are not.
  std::uint64_t allowed = size / ratio;
  return compressed < allowed || (compressed == allowed && size % ratio != 0);
}

// The sum stops at the largest value instead of wrapping round, so huge recorded sizes cannot add
// up to a small total that passes the limits.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Owns one libdeflate decompressor. Copying is barred because two owners would free the same
// handle twice.
struct Decompressor {
  libdeflate_decompressor* handle = nullptr;
  Decompressor() : handle(libdeflate_alloc_decompressor()) {
    if (!handle) throw std::bad_alloc();
  }
  ~Decompressor() { libdeflate_free_decompressor(handle); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

// zlib's streaming inflater for raw Deflate data, freed however the stream ends.
struct Inflater {
  z_stream stream{};
  Inflater() {
    // Negative window bits make zlib expect raw Deflate data without a zlib header or trailer,
    // which is how ZIP entries hold it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Start with 0 and pass each result into the next call: pieces taken in order give the same
// checksum as all the bytes at once.
std::uint32_t crc32_of(std::uint32_t crc, std::string_view bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace

// What an open archive holds. The reading methods are const and work in buffers the caller passes
// or, in stream, in their own, which is what lets read_all run read_whole on several threads.
struct ZipArchive::Impl {
  ZipSource source;
  std::vector<std::string> names;
  std::vector<Record> records;  // in directory order, beside `names`
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index;
  std::string comment;

  void read_directory(const ZipLimits& limits);
  std::size_t position_of(std::string_view name) const;
  std::uint64_t data_start(std::size_t position, ZipBuffer& buffer) const;
  std::string read_whole(std::size_t position, ZipBuffer& buffer, Decompressor& decompressor) const;
  void stream(std::size_t position, const std::function<void(std::string_view)>& sink) const;
};

// Works from the end of the file back to the directory, then through its entries. It throws at the
// first failed check and may leave the members half filled, so the Impl must be dropped then, as
// both open functions do.
void ZipArchive::Impl::read_directory(const ZipLimits& limits) {
  const std::uint64_t file_size = source.size();
  ZipBuffer buffer;

  // Only a comment of limited length can follow the end record, so the record must begin within
  // this tail. For a small file the tail is the whole file.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, EndRecord::BYTES + MAX_COMMENT_BYTES));
  const std::uint64_t tail_start = file_size - tail_size;
  // A file too short to hold an end record gets an empty tail.
  const std::string_view tail = tail_size >= EndRecord::BYTES ? source.bytes_at(tail_start, tail_size, buffer) : "";
  const std::optional<std::size_t> end_at = find_end_record(tail);
  if (!end_at) {
    // A file that begins like a ZIP but has no end record is reported as cut short; any other is
    // reported as no ZIP at all.
    if (file_size >= 4 && get32(source.bytes_at(0, 4, buffer).data()) == LOCAL_HEADER_SIGNATURE)
      damaged("it is cut short (the directory at its end is missing)");
    throw ZipError("the file is not a ZIP archive");
  }
  const EndRecord end = *EndRecord::decode(tail.substr(*end_at));
  const std::uint64_t end_offset = tail_start + *end_at;
  // Copied into a string, as tail may view the buffer that the directory is read into below.
  comment = tail.substr(*end_at + EndRecord::BYTES, end.comment_length);

  // The directory as the end record gives it, or as the ZIP64 end record does when there is one.
  std::uint64_t disk = end.disk, directory_disk = end.directory_disk;
  std::uint64_t entries_here = end.entries_here, entry_count = end.entry_count;
  std::uint64_t directory_size = end.directory_size, directory_offset = end.directory_offset;
  std::uint64_t directory_limit = end_offset;
  // A ZIP64 locator stands directly before the end record. When it is there, the larger fields of
  // the record it points to replace the plain ones, and the directory must end before that record.
  if (end_offset >= Zip64Locator::BYTES) {
    ZipBuffer zip64_buffer;
    const std::uint64_t locator_offset = end_offset - Zip64Locator::BYTES;
    if (std::optional<Zip64Locator> locator =
            Zip64Locator::decode(source.bytes_at(locator_offset, Zip64Locator::BYTES, zip64_buffer))) {
      if (locator->record_disk != 0 || locator->disk_count > 1) split_archive();
      // The first test keeps the subtraction in the second from going below zero.
      if (locator->record_offset > locator_offset || locator_offset - locator->record_offset < Zip64EndRecord::BYTES)
        damaged("its ZIP64 end record lies outside the file");
      std::optional<Zip64EndRecord> record =
          Zip64EndRecord::decode(source.bytes_at(locator->record_offset, Zip64EndRecord::BYTES, zip64_buffer));
      if (!record) damaged("its ZIP64 end record is missing");
      disk = record->disk;
      directory_disk = record->directory_disk;
      entries_here = record->entries_here;
      entry_count = record->entry_count;
      directory_size = record->directory_size;
      directory_offset = record->directory_offset;
      directory_limit = locator->record_offset;
    }
  }
  // In an archive that is one file, both disk numbers are 0 and the entries on this disk are all
  // the entries.
  if (disk != 0 || directory_disk != 0 || entries_here != entry_count) split_archive();
  // This and the directory checks below come before the reserve calls, so a false count cannot
  // claim a huge amount of memory.
  if (entry_count > limits.max_entries) {
    throw ZipError("the archive holds " + std::to_string(entry_count) + " entries, more than the " +
                   std::to_string(limits.max_entries) + " that Tolvane reads");
  }
  // Compared by subtraction because offset plus size could overflow. With a limit of 1000 and an
  // offset of 900, a size of 100 passes and 101 fails.
  if (directory_offset > directory_limit || directory_size > directory_limit - directory_offset) {
    damaged("its directory lies outside the file");
  }
  // Every entry takes at least CentralHeader::BYTES, so this bounds the count by the bytes really
  // there.
  if (entry_count > directory_size / CentralHeader::BYTES) damaged("its directory is shorter than the entries it lists");

  // The view may lie in `buffer`, so the buffer must not be used for another read until the loop
  // has copied the names out.
  std::string_view directory = source.bytes_at(directory_offset, static_cast<std::size_t>(directory_size), buffer);
  names.reserve(static_cast<std::size_t>(entry_count));
  records.reserve(static_cast<std::size_t>(entry_count));
  index.reserve(static_cast<std::size_t>(entry_count));
  std::uint64_t total_size = 0, total_compressed = 0;
  for (std::uint64_t number = 1; number <= entry_count; ++number) {
    std::optional<CentralHeader> header = CentralHeader::decode(directory);
    if (!header) damaged("its directory is broken at entry number " + std::to_string(number));
    directory.remove_prefix(header->record_bytes);
    const std::string_view name = header->name;
    // Must run before the sizes and the offset are copied below, since the ZIP64 field supplies
    // the values too large for the plain fields.
    if (!header->read_zip64_extra()) damaged(entry(name) + " lacks the ZIP64 field that holds its sizes");
    if (header->start_disk != 0) split_archive();
    if (header->flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION | FLAG_MASKED_DIRECTORY)) {
      throw ZipError(entry(name) + " is encrypted (protected by a password), which Tolvane cannot read");
    }
    Record record;
    record.method = header->method;
    record.crc = header->crc;
    record.compressed = header->compressed;
    record.size = header->size;
    record.offset = header->local_header_offset;
    if (record.method != METHOD_STORED && record.method != METHOD_DEFLATE) {
      throw ZipError(entry(name) + " uses compression method " + method_text(record.method) +
                     ", which Tolvane cannot read; it reads stored (0) and Deflate (8) entries");
    }
    // read_whole depends on this: it copies `size` bytes of a stored entry, while data_start
    // checks only that `compressed` bytes fit.
    if (record.method == METHOD_STORED && record.compressed != record.size) {
      damaged(entry(name) + " is stored uncompressed, yet its two recorded sizes differ");
    }
    if (record.size > limits.max_entry_bytes) {
      throw ZipError(entry(name) + " is " + amount(record.size) + " uncompressed, more than the " +
                     amount(limits.max_entry_bytes) + " that Tolvane reads");
    }
    // Entries up to ratio_exempt_bytes skip the ratio test, as a short, repetitive text can shrink
    // a great deal and still cost little memory.
    if (record.size > limits.ratio_exempt_bytes && over_ratio(record.size, record.compressed, limits.max_ratio)) {
      throw ZipError(entry(name) + " claims to expand from " + amount(record.compressed) + " to " +
                     amount(record.size) + ", far beyond what real project files do, so Tolvane does not read it");
    }
    // names.size() is the position this entry takes a few lines below, so the index, the names and
    // the records must grow together.
    if (!index.emplace(std::string(name), names.size()).second) {
      throw ZipError("the archive holds two entries named " + shown(name) + "; Tolvane cannot tell which one counts");
    }
    total_size = saturating_add(total_size, record.size);
    total_compressed = saturating_add(total_compressed, record.compressed);
    names.emplace_back(name);
    records.push_back(record);
  }
  // Many entries can each be within the limits and still be too much together, so the totals face
  // the same two tests.
  if (total_size > limits.max_total_bytes) {
    throw ZipError("the entries add up to " + amount(total_size) + " uncompressed, more than the " +
                   amount(limits.max_total_bytes) + " that Tolvane reads at once");
  }
  if (total_size > limits.ratio_exempt_bytes && over_ratio(total_size, total_compressed, limits.max_ratio)) {
    throw ZipError("the archive claims to expand from " + amount(total_compressed) + " to " + amount(total_size) +
                   ", far beyond what real project files do, so Tolvane does not read it");
  }

  std::vector<EntryPlace> places;
  places.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    places.push_back({records[i].offset, names[i].size(), records[i].compressed});
  // The ends come back in the order of `places`, so ends[i] belongs to records[i]; data_start
  // later holds each entry to its own span.
  std::vector<std::uint64_t> ends =
      entry_span_ends(places, directory_offset, [&](std::size_t i) { return shown(names[i]); });
  for (std::size_t i = 0; i < records.size(); ++i) records[i].span_end = ends[i];
}

// Throws for an unknown name, so its callers need no test of their own; contains asks without
// throwing.
std::size_t ZipArchive::Impl::position_of(std::string_view name) const {
  auto found = index.find(name);
  if (found == index.end()) throw ZipError("the archive has no entry named " + shown(name));
  return found->second;
}

// Where the entry's compressed data begins, after its local header. The header's sizes, checksum
// and extra fields are not used (data-descriptor writers leave them empty, and writers put other
// extra fields there than in the directory); its signature and name must match.
std::uint64_t ZipArchive::Impl::data_start(std::size_t position, ZipBuffer& buffer) const {
  const Record& record = records[position];
  const std::string& name = names[position];
  std::optional<LocalHeader> header = LocalHeader::decode(source.bytes_at(record.offset, LocalHeader::BYTES, buffer));
  if (!header) damaged(entry(name) + " does not start where the directory says");
  // For an entry at 100 with a 30-byte header, a 5-byte name and no extra field, the data begins
  // at 135.
  const std::uint64_t start = record.offset + LocalHeader::BYTES + header->name_length + header->extra_length;
  // The first test keeps the subtraction from going below zero. With a start of 135 and a span_end
  // of 200, up to 65 compressed bytes fit.
  if (start > record.span_end || record.compressed > record.span_end - start) {
    damaged(entry(name) + " runs into the entry after it");
  }
  // Comes after the span check, so a wrong name length cannot lead this read past the entry's
  // span.
  if (source.bytes_at(record.offset + LocalHeader::BYTES, header->name_length, buffer) != name) {
    damaged(entry(name) + " carries another name in its own header");
  }
  return start;
}

std::string ZipArchive::Impl::read_whole(std::size_t position, ZipBuffer& buffer, Decompressor& decompressor) const {
  const Record& record = records[position];
  const std::string& name = names[position];
  std::uint64_t start = data_start(position, buffer);
  // The size is within the limits (checked with the directory), so it is safe to set aside.
  std::string bytes(static_cast<std::size_t>(record.size), '\0');
  if (record.method == METHOD_STORED) {
    // Stored bytes go straight into the result, without passing through the buffer.
    source.copy_to(start, bytes.size(), bytes.data());
  } else {
    std::string_view compressed = source.bytes_at(start, static_cast<std::size_t>(record.compressed), buffer);
    // The output space is exactly the declared size: libdeflate stops rather than write past it.
    switch (libdeflate_deflate_decompress(decompressor.handle, compressed.data(), compressed.size(), bytes.data(),
                                          bytes.size(), nullptr)) {
      // Success also means the output was filled exactly: as the last argument is null, libdeflate
      // reports a shorter result as LIBDEFLATE_SHORT_OUTPUT.
      case LIBDEFLATE_SUCCESS: break;
      case LIBDEFLATE_SHORT_OUTPUT: damaged(entry(name) + " is shorter than its recorded size");
      case LIBDEFLATE_INSUFFICIENT_SPACE: damaged(entry(name) + " is longer than its recorded size");
      default: damaged(entry(name) + " has corrupt compressed data");
    }
  }
  // Catches data of the right length with wrong bytes, the only check on the content of a stored
  // entry.
  if (crc32_of(0, bytes) != record.crc) damaged(entry(name) + " fails its checksum");
  return bytes;
}

// Holds at most one piece of input and one of output, whatever the entry's size. The sink gets
// pieces before the final length and checksum are known, so what it received counts only once this
// returns without throwing.
void ZipArchive::Impl::stream(std::size_t position, const std::function<void(std::string_view)>& sink) const {
  const Record& record = records[position];
  const std::string& name = names[position];
  ZipBuffer input_buffer;
  std::uint64_t next_input = data_start(position, input_buffer);
  std::uint64_t input_left = record.compressed;
  // Takes the next part of the compressed data. The piece may view input_buffer, so it is good
  // only until the next call.
  auto next_piece = [&] {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(input_left, STREAM_PIECE_BYTES));
    std::string_view piece = source.bytes_at(next_input, length, input_buffer);
    next_input += length;
    input_left -= length;
    return piece;
  };
  std::uint32_t crc = 0;
  std::uint64_t produced = 0;

  if (record.method == METHOD_STORED) {
    // An empty stored entry never calls the sink, and crc stays 0, the CRC-32 of no bytes.
    while (input_left > 0) {
      std::string_view piece = next_piece();
      crc = crc32_of(crc, piece);
      sink(piece);
    }
    // Opening made sure that a stored entry's two sizes are equal, so the loop has passed on
    // exactly this many bytes.
    produced = record.size;
  } else {
    Inflater inflater;
    z_stream& z = inflater.stream;
    std::unique_ptr<char[]> output(new char[STREAM_PIECE_BYTES]);
    for (;;) {
      // Refills only when zlib has used up its input: the next piece may go into the same buffer
      // and would overwrite bytes not yet read.
      if (z.avail_in == 0 && input_left > 0) {
        std::string_view piece = next_piece();
        // zlib's next_in is not a const pointer by default, though inflate only reads from it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
      }
      // Each round writes over the same output buffer, so the sink must use or copy a piece before
      // it returns.
      z.next_out = reinterpret_cast<Bytef*>(output.get());
      z.avail_out = static_cast<uInt>(STREAM_PIECE_BYTES);
      int result = inflate(&z, Z_NO_FLUSH);
      std::size_t got = STREAM_PIECE_BYTES - z.avail_out;
      if (got > 0) {
        // Stop the moment the output passes the declared size: a lying size is a bomb's trick.
        produced += got;
        if (produced > record.size) damaged(entry(name) + " is longer than its recorded size");
        std::string_view piece(output.get(), got);
        crc = crc32_of(crc, piece);
        sink(piece);
      }
      // Tested after the output is passed on, because the call that ends the stream can also
      // produce its last bytes.
      if (result == Z_STREAM_END) break;
      if (result == Z_MEM_ERROR) throw std::bad_alloc();
      // No progress is possible only when the input has run out before the end of the data.
      if (result == Z_BUF_ERROR && z.avail_in == 0 && input_left == 0) damaged(entry(name) + " is cut short");
      if (result != Z_OK) damaged(entry(name) + " has corrupt compressed data");
    }
  }
  // Too much output is already caught in the loop, so only too little can fail here.
  if (produced != record.size) damaged(entry(name) + " is shorter than its recorded size");
  if (crc != record.crc) damaged(entry(name) + " fails its checksum");
}

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is complete, as destroying it
// requires. An archive that was moved from has no Impl and may only be assigned to or destroyed.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::open(const std::filesystem::path& path, const ZipLimits& limits, platform::FileSystem& files) {
  // Only the source is given; the other members start empty and read_directory fills them. If that
  // throws, the Impl is freed and no half-read archive gets out.
  auto impl = std::make_unique<Impl>(Impl{ZipSource::file(path, files)});
  impl->read_directory(limits);
  return ZipArchive(std::move(impl));
}

ZipArchive ZipArchive::open_bytes(std::string_view bytes, const ZipLimits& limits) {
  auto impl = std::make_unique<Impl>(Impl{ZipSource::memory(bytes)});
  impl->read_directory(limits);
  return ZipArchive(std::move(impl));
}

const std::vector<std::string>& ZipArchive::names() const { return impl_->names; }

bool ZipArchive::contains(std::string_view name) const { return impl_->index.find(name) != impl_->index.end(); }

// The size as the directory records it; a read whose data turns out longer or shorter throws.
std::uint64_t ZipArchive::entry_size(std::string_view name) const {
  return impl_->records[impl_->position_of(name)].size;
}

const std::string& ZipArchive::comment() const { return impl_->comment; }

std::string ZipArchive::read(std::string_view name) const {
  std::size_t position = impl_->position_of(name);
  // The buffer and decompressor are made anew for each call; for many entries read_all is cheaper,
  // as its workers reuse theirs.
  ZipBuffer buffer;
  Decompressor decompressor;
  return impl_->read_whole(position, buffer, decompressor);
}

void ZipArchive::stream(std::string_view name, const std::function<void(std::string_view piece)>& sink) const {
  impl_->stream(impl_->position_of(name), sink);
}

ZipEntries ZipArchive::read_all() const {
  const auto& records = impl_->records;
  std::uint64_t total = 0;
  for (const Record& record : records) total += record.size;
  // Largest first, so that the threads finish together.
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts positions, not records, and keeps directory order among equal sizes. Sizes 5, 90 and 40
  // give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].size > records[b].size; });
  // A total of 4,194,304 bytes or more uses the worker count; one byte less stays with a single
  // worker.
  std::size_t workers = total < PARALLEL_READ_BYTES ? 1 : zip_worker_count();
  // What one worker reuses from entry to entry. Each has its own, because two threads must not
  // share a buffer or a decompressor at the same time.
  struct Scratch {
    ZipBuffer buffer;
    Decompressor decompressor;
  };
  std::vector<std::unique_ptr<Scratch>> scratch(workers);
  for (auto& each : scratch) each = std::make_unique<Scratch>();
  // Sized before the threads start, so each task writes only its own element and the vector never
  // moves under them.
  std::vector<std::string> bytes(records.size());
  run_in_parallel(order.size(), workers, [&](std::size_t index, std::size_t worker) {
    // `index` counts through the size order; this turns it into the entry's place in the
    // directory, where its bytes belong.
    std::size_t position = order[index];
    bytes[position] = impl_->read_whole(position, scratch[worker]->buffer, scratch[worker]->decompressor);
    scratch[worker]->buffer.release_above(KEPT_BUFFER_BYTES);
  });
  ZipEntries entries;
  entries.reserve(records.size());
  // Runs after the reads, in directory order, so the result does not depend on which thread
  // finished first.
  for (std::size_t position = 0; position < records.size(); ++position) {
    entries.insert(impl_->names[position], std::move(bytes[position]));
  }
  return entries;
}

ZipEntries read_zip_file(const std::filesystem::path& path, const ZipLimits& limits, platform::FileSystem& files) {
  // The archive is a temporary that lives until read_all has returned and is then closed.
  return ZipArchive::open(path, limits, files).read_all();
}

ZipEntries read_zip_bytes(std::string_view bytes, const ZipLimits& limits) {
  return ZipArchive::open_bytes(bytes, limits).read_all();
}

}  // namespace tolvane::zip
