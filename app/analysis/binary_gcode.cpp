/*
 * Unpacks binary G-code held in memory or in an open file. A single walker, walk(), parses the
 * container and pulls its bytes through take() and skip(), which the three source classes share,
 * so the format rules stand in one place whatever the input. The walker passes raw blocks to a
 * callback, which decompresses them and, for G-code text, also undoes MeatPack. The public
 * functions differ in source and callback: they collect blocks, join text, pick out metadata or
 * stream pieces. Views given to a callback last only for that call, so whatever is kept must be
 * copied.
 */
#include "analysis/binary_gcode.hpp"

#include <zlib.h>

#include <cstring>
#include <string>
#include <system_error>

#include "analysis/heatshrink.hpp"
#include "analysis/meatpack.hpp"
#include "project_error.hpp"
#include "text/utf8.hpp"

namespace tolvane::analysis::bgcode {

namespace {

// The magic fills bytes 0 to 3 and the checksum type bytes 8 and 9, which is where walk() reads
// them.
constexpr std::size_t FILE_HEADER_BYTES = 10;
// Largest single read or skip step of FileSource, 1 MiB.
constexpr std::size_t PIECE_BYTES = 1 << 20;

[[noreturn]] void damaged(const std::string& why) { throw ProjectError("The sliced file is damaged: " + why); }

// Rounds down to whole MiB, so 256 << 20 gives "256 MB" and a limit below 1 MiB reads "0 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Little-endian whatever the host: bytes 02 01 give 0x0102. Reading byte by byte also needs no
// alignment, which matters because callers point into the middle of strings.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  // Each byte is widened to 32 bits unsigned before the shift; as an int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes already in memory: views into them, nothing copied.
class MemorySource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  // Up to `n` bytes from the current position (fewer at the end), valid while the source lives.
  std::string_view take(std::uint64_t n) {
    // Compares with what is left instead of adding to pos_, so the sum cannot wrap. pos_ never
    // passes the end, which keeps the subtraction valid too.
    std::size_t count = n < data_.size() - pos_ ? static_cast<std::size_t>(n) : data_.size() - pos_;
    std::string_view piece = data_.substr(pos_, count);
    pos_ += count;
    return piece;
  }
  // Moves past up to `n` bytes; how many there were.
  std::uint64_t skip(std::uint64_t n) { return take(n).size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// An open file read in order, after the bytes its reader took from it first. Its buffer grows
// only as bytes actually arrive, so a size that lies costs a short read, never memory.
class FileSource {
 public:
  FileSource(platform::FileReader& file, std::string_view already_read) : file_(file), early_(already_read) {}
  // Up to `n` bytes (fewer at the end), valid until the next call.
  std::string_view take(std::uint64_t n) {
    buffer_.clear();
    // Bytes the caller had already read are served first and removed, and the file supplies only
    // the remainder. With 4 early bytes and a request for 10, 6 come from the file.
    std::size_t early = n < early_.size() ? static_cast<std::size_t>(n) : early_.size();
    buffer_.append(early_, 0, early);
    early_.erase(0, early);
    // Grows by at most one piece per round. If 200 MiB are asked for and 3 MiB are left, the
    // fourth read returns nothing and the loop stops with the buffer never resized beyond 4 MiB.
    while (buffer_.size() < n) {
      std::size_t want = n - buffer_.size() < PIECE_BYTES ? static_cast<std::size_t>(n - buffer_.size()) : PIECE_BYTES;
      std::size_t have = buffer_.size();
      buffer_.resize(have + want);
      std::size_t got = 0;
      try {
        got = file_.read(buffer_.data() + have, want);
      } catch (const std::system_error& failure) {
        throw ProjectError("The sliced file cannot be read: " + failure.code().message() + ".");
      }
      buffer_.resize(have + got);
      // A read shorter than asked is taken as the end of the file.
      if (got < want) break;
    }
    return buffer_;
  }
  // Moves past up to `n` bytes, reading them in pieces; how many there were.
  std::uint64_t skip(std::uint64_t n) {
    std::uint64_t skipped = 0;
    while (skipped < n) {
      // Goes through take(), so skipping overwrites the buffer and ends the life of any earlier
      // view.
      const std::uint64_t piece = take(n - skipped < PIECE_BYTES ? n - skipped : PIECE_BYTES).size();
      skipped += piece;
      if (piece == 0) break;
    }
    return skipped;
  }

 private:
  platform::FileReader& file_;
  std::string early_;
  std::string buffer_;
};

// An open file read at offsets: a skipped block costs no read at all.
class SeekingFileSource {
 public:
  // The size is fixed here and every later range is clipped to it, so a file that shrinks
  // afterwards shows up as FileCutShort in take().
  explicit SeekingFileSource(const platform::FileReader& file) : file_(file), size_(file.size()) {}
  std::string_view take(std::uint64_t n) {
    const std::uint64_t count = n < size_ - pos_ ? n : size_ - pos_;
    buffer_.resize(static_cast<std::size_t>(count));
    try {
      file_.read_exactly_at(pos_, buffer_.data(), buffer_.size());
    } catch (const platform::FileCutShort&) {
      throw ProjectError("The sliced file changed while it was read.");
    } catch (const std::system_error& failure) {
      throw ProjectError("The sliced file cannot be read: " + failure.code().message() + ".");
    }
    pos_ += count;
    return buffer_;
  }
  std::uint64_t skip(std::uint64_t n) {
    const std::uint64_t count = n < size_ - pos_ ? n : size_ - pos_;
    pos_ += count;
    return count;
  }

 private:
  const platform::FileReader& file_;
  const std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::string buffer_;
};

// One block as stored: `data` is still compressed, and both views point into memory owned by
// walk() or its source.
struct RawBlock {
  std::uint16_t type;
  std::uint16_t compression;
  std::string_view parameters;
  std::string_view data;
};

std::uint16_t encoding_of(std::string_view parameters) {
  // Parameters this short reach here only from a file without checksums that was cut off; with
  // checksums walk() has already thrown.
  if (parameters.size() < 2) return GCODE_ENCODING_NONE;
  return u16(reinterpret_cast<const unsigned char*>(parameters.data()));
}

bool every_block(std::uint16_t) { return true; }

// Walks the blocks of `source`, handing each block of a `wanted` type to `visit`; the others are
// skipped by their size, neither read nor checked. The views in a RawBlock are valid only during
// the call.
template <class Source, class Visit, class Wanted = bool (*)(std::uint16_t)>
void walk(Source& source, const BgcodeLimits& limits, Visit&& visit, Wanted wanted = every_block) {
  std::string_view head = source.take(FILE_HEADER_BYTES);
  if (head.size() < 4 || head.substr(0, 4) != "GCDE") throw ProjectError(std::string(NOT_BINARY_GCODE));
  // A header cut short counts as unchecked. The source is then at its end, so the loop below finds
  // no block and returns normally.
  const bool checked = head.size() == FILE_HEADER_BYTES &&
                       u16(reinterpret_cast<const unsigned char*>(head.data()) + 8) == CHECKSUM_CRC32;
  for (std::uint64_t index = 1;; ++index) {
    // Copied out because the next take() may overwrite the source's buffer, and kept in one piece
    // because the checksum covers the header bytes.
    unsigned char header[12];
    std::string_view fixed = source.take(8);
    // Nothing left at a block boundary is the normal end. One to seven stray bytes are damage in a
    // checked file and a quiet end otherwise.
    if (fixed.size() < 8) {
      if (checked && !fixed.empty()) damaged("it ends inside the header of block " + std::to_string(index) + ".");
      return;
    }
    std::memcpy(header, fixed.data(), 8);
    const std::uint16_t type = u16(header);
    const std::uint16_t compression = u16(header + 2);
    std::uint64_t data_size = u32(header + 4);
    std::size_t header_size = 8;
    // A compressed block has a second size field, the number of bytes actually stored, and that
    // one replaces the first as the amount to read.
    if (compression != COMPRESSION_NONE) {
      std::string_view size = source.take(4);
      if (size.size() < 4) {
        if (checked) damaged("it ends inside the header of block " + std::to_string(index) + ".");
        return;
      }
      std::memcpy(header + 8, size.data(), 4);
      data_size = u32(header + 8);
      header_size = 12;
    }
    // Tested before any data is taken, and for unwanted blocks as well.
    if (data_size > limits.max_block_bytes)
      damaged("block " + std::to_string(index) + " claims more than " + megabytes(limits.max_block_bytes) + ".");
    const std::size_t parameter_size = type <= BLOCK_PRINT_METADATA ? 2 : type == BLOCK_THUMBNAIL ? 6 : 0;
    if (!wanted(type)) {
      // What is left of the block after its header: a checked G-code block with 1000 data bytes
      // has 2 + 1000 + 4 = 1006.
      const std::uint64_t rest = parameter_size + data_size + (checked ? 4 : 0);
      if (source.skip(rest) < rest) {
        if (checked) damaged("it ends inside block " + std::to_string(index) + ".");
        return;
      }
      continue;
    }
    // An owned copy, since taking the data next would invalidate a view into a file source's
    // buffer.
    std::string parameters(source.take(parameter_size));
    if (checked) {
      // Data and checksum in one read, so the data's view stays valid while it is checked.
      std::string_view rest = parameters.size() < parameter_size ? std::string_view() : source.take(data_size + 4);
      // Parameters cut short leave `rest` empty, so this one test catches a cut in the parameters,
      // the data or the checksum.
      if (rest.size() < data_size + 4) damaged("it ends inside block " + std::to_string(index) + ".");
      std::string_view data = rest.substr(0, static_cast<std::size_t>(data_size));
      // The CRC runs over the 8 or 12 header bytes, the parameters and the stored, still
      // compressed data, in that order. The four checksum bytes follow the data and are not part
      // of it.
      uLong crc = crc32(0L, Z_NULL, 0);
      crc = crc32(crc, header, static_cast<uInt>(header_size));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(parameters.data()), static_cast<uInt>(parameters.size()));
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
      if (u32(reinterpret_cast<const unsigned char*>(rest.data()) + data_size) != static_cast<std::uint32_t>(crc))
        damaged("block " + std::to_string(index) + " fails its checksum.");
      visit(RawBlock{type, compression, parameters, data});
      continue;
    }
    std::string_view data = source.take(data_size);
    // Without checksums a cut block is still visited with the bytes there are, and then the walk
    // ends.
    const bool short_block = parameters.size() < parameter_size || data.size() < data_size;
    visit(RawBlock{type, compression, parameters, data});
    if (short_block) return;
  }
}

// Inflates `data` (with the zlib wrapper, or raw Deflate when that fails) onto `out`. A stream
// that simply ends early gives what it produced.
void inflate_into(std::string& out, std::string_view data, std::uint64_t max_bytes, std::uint64_t index) {
  const std::size_t base = out.size();
  // 15 expects the zlib wrapper and -15 raw Deflate. The second try starts over from the whole
  // input, and the resize drops what the first one produced while keeping the caller's earlier
  // bytes.
  for (int window : {15, -15}) {
    out.resize(base);
    z_stream z{};
    if (inflateInit2(&z, window) != Z_OK) throw ProjectError("Out of memory while unpacking the sliced file.");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // Fits, because walk() read the size from a 32-bit field.
    z.avail_in = static_cast<uInt>(data.size());
    std::size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
      if (produced == max_bytes) {
        inflateEnd(&z);
        damaged("block " + std::to_string(index) + " unpacks to more than " + megabytes(max_bytes) + ".");
      }
      // Room for one round: 64 KiB of input gets 266240 bytes, clipped so that the output cannot
      // pass `max_bytes`.
      std::size_t room = data.size() * 4 + 4096;
      if (room > max_bytes - produced) room = static_cast<std::size_t>(max_bytes - produced);
      out.resize(base + produced + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + base + produced);
      z.avail_out = static_cast<uInt>(room);
      status = inflate(&z, Z_NO_FLUSH);
      produced += room - z.avail_out;
      if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ran out early
      // Input is left, so only output room was lacking; the loop goes round again with more.
      if (status == Z_BUF_ERROR) status = Z_OK;
    }
    std::string message = z.msg ? z.msg : "unknown error";
    inflateEnd(&z);
    out.resize(base + produced);
    // Any other status, such as a data error, falls through: to the raw attempt after the first
    // window, to the error after the second.
    if (status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK) return;
    if (window < 0)
      damaged("block " + std::to_string(index) + " does not unpack (Deflate: " + message + ").");
  }
}

// Appends the decompressed `block.data` to `out`; false for an unknown compression.
bool decompress_into(std::string& out, const RawBlock& block, std::uint64_t max_bytes, std::uint64_t index) {
  switch (block.compression) {
    case COMPRESSION_NONE:
      // Needs no limit of its own, since walk() has already held the stored size to the same
      // maximum.
      out.append(block.data);
      return true;
    case COMPRESSION_DEFLATE:
      inflate_into(out, block.data, max_bytes, index);
      return true;
    case COMPRESSION_HEATSHRINK_11_4:
      heatshrink_decode_into(out, block.data, 11, 4, max_bytes);
      return true;
    case COMPRESSION_HEATSHRINK_12_4:
      heatshrink_decode_into(out, block.data, 12, 4, max_bytes);
      return true;
    default:
      return false;
  }
}

// Walks the G-code blocks of `source`, handing each decoded block's text to `sink`.
template <class Source, class Sink>
void walk_gcode(Source& source, const BgcodeLimits& limits, Sink&& sink) {
  // Both buffers are reused from block to block, so a piece given to `sink` is valid only until it
  // returns.
  std::string unpacked;
  std::string text;
  std::uint64_t index = 0;
  walk(source, limits, [&](const RawBlock& block) {
    // Counts every block, G-code or not, to match the numbers in walk()'s own messages. No type
    // filter is passed, so the other blocks are read and checksum-tested too.
    ++index;
    if (block.type != BLOCK_GCODE) return;
    unpacked.clear();
    if (!decompress_into(unpacked, block, limits.max_block_bytes, index)) return;
    const std::uint16_t encoding = encoding_of(block.parameters);
    if (encoding == GCODE_ENCODING_MEATPACK || encoding == GCODE_ENCODING_MEATPACK_COMMENTS) {
      text.clear();
      // Each block is decoded as a stream of its own, starting with packing off; no MeatPack state
      // carries over.
      meatpack_decode_into(text, unpacked);
      sink(std::string_view(text));
    } else {
      sink(std::string_view(unpacked));
    }
  });
}

}  // namespace

bool is_binary(std::string_view data) { return data.size() >= 4 && data.substr(0, 4) == "GCDE"; }

std::vector<Block> blocks(std::string_view data, const BgcodeLimits& limits) {
  MemorySource source(data);
  std::vector<Block> result;
  std::uint64_t total = 0;
  std::uint64_t index = 0;
  walk(source, limits, [&](const RawBlock& raw) {
    ++index;
    Block block{raw.type, raw.compression, std::string(raw.parameters), {}};
    if (!decompress_into(block.payload, raw, limits.max_block_bytes, index)) return;
    // Only payload bytes count towards the total, and the test comes after unpacking, so memory
    // can exceed the limit by one block before the throw.
    total += block.payload.size();
    if (total > limits.max_total_bytes) damaged("it unpacks to more than " + megabytes(limits.max_total_bytes) + ".");
    result.push_back(std::move(block));
  });
  return result;
}

std::string gcode_text(std::string_view data, const BgcodeLimits& limits) {
  MemorySource source(data);
  std::string text;
  walk_gcode(source, limits, [&](std::string_view piece) {
    if (text.size() + piece.size() > limits.max_total_bytes)
      damaged("its G-code unpacks to more than " + megabytes(limits.max_total_bytes) + ".");
    text.append(piece);
  });
  // Checked on the joined text, so a character split between two blocks stays whole. The local
  // `text` does not hide the namespace, as a name before :: is looked up among namespaces and
  // types.
  if (text::is_valid_utf8(text)) return text;
  return text::to_valid_utf8(text);
}

namespace {

bool is_metadata(std::uint16_t type) {
  return type == BLOCK_FILE_METADATA || type == BLOCK_SLICER_METADATA || type == BLOCK_PRINTER_METADATA ||
         type == BLOCK_PRINT_METADATA;
}

template <class Source>
std::vector<Block> metadata_of(Source& source, const BgcodeLimits& limits) {
  std::vector<Block> result;
  std::uint64_t index = 0;
  walk(
      source, limits,
      [&](const RawBlock& raw) {
        ++index;
        // Metadata is stored plain or Deflate-compressed; anything else is not the writer's.
        if (raw.compression != COMPRESSION_NONE && raw.compression != COMPRESSION_DEFLATE) return;
        Block block{raw.type, raw.compression, std::string(raw.parameters), {}};
        // The result can be ignored: both compressions let through above are known ones.
        decompress_into(block.payload, raw, limits.max_block_bytes, index);
        result.push_back(std::move(block));
      },
      is_metadata);
  return result;
}

}  // namespace

std::vector<Block> metadata_blocks(std::string_view data, const BgcodeLimits& limits) {
  MemorySource source(data);
  return metadata_of(source, limits);
}

std::vector<Block> metadata_blocks(const platform::FileReader& file, const BgcodeLimits& limits) {
  SeekingFileSource source(file);
  return metadata_of(source, limits);
}

void stream_gcode(platform::FileReader& file, std::string_view already_read,
                  const std::function<void(std::string_view piece)>& sink, const BgcodeLimits& limits) {
  FileSource source(file, already_read);
  // Pieces go out as they are decoded, so the sink may have received earlier blocks by the time
  // damage further on throws.
  walk_gcode(source, limits, sink);
}

}  // namespace tolvane::analysis::bgcode
