/*
 * Builds binary G-code files in memory from plain text, along with the packed and compressed
 * streams they hold. Text is cut into pieces at line ends, each piece is optionally MeatPacked,
 * then compressed, then wrapped in a block with its sizes and checksum; a reader has to undo these
 * steps in the reverse order. Numbers in headers are written low byte first, while heatshrink bits
 * go high bit first. Every function returns a new string and nothing is shared between calls, so
 * blocks can also be built singly and joined by hand.
 */
#include "analysis/gcode_encoder.hpp"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace tolvane::testing {

namespace {

// Shifting the value out byte by byte gives low byte first on any host: 0x0102 becomes 02 01.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Gathers bits into bytes, highest bit first. Putting 1 in one bit and then 0x41 in eight emits a0
// and keeps a single 1 bit waiting, which finish() turns into 80. Between calls `count_` stays
// within 0 to 7.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<unsigned char>((current_ << 1) | ((value >> i) & 1u));
      if (++count_ == 8) {
        out_.push_back(static_cast<char>(current_));
        current_ = 0;
        count_ = 0;
      }
    }
  }
  std::string finish() {
    // Zero bits fill the last byte. A 0 bit also opens a back-reference, but at most seven are
    // added, fewer than the 12 a window of 8 and lookahead of 3 need, so a decoder runs out of
    // input and stops there.
    if (count_ > 0) out_.push_back(static_cast<char>(current_ << (8 - count_)));
    // Moves the buffer out, so finish() is to be called once, as the last step.
    return std::move(out_);
  }

 private:
  std::string out_;
  unsigned char current_ = 0;
  int count_ = 0;
};

std::string deflate_data(std::string_view data, bool raw) {
  z_stream z{};
  // Negative window bits are zlib's way to ask for a bare Deflate stream without header and
  // trailer.
  if (deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // The bound is large enough for the whole result, which lets one deflate() call with Z_FINISH
  // reach the end of the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string compress(std::string_view data, const BgcodeOptions& options) {
  switch (options.compression) {
    case 0: return std::string(data);
    case 1: return deflate_data(data, options.raw_deflate);
    case 2: return heatshrink_encode(data, 11, 4);
    case 3: return heatshrink_encode(data, 12, 4);
    // Only known methods can be encoded; a block with another number is made by calling
    // bgcode_block directly.
    default: throw std::invalid_argument("compression");
  }
}

// `body` is the comment after its semicolon. Leading spaces are ignored and only the beginning has
// to match, so " TYPE:Perimeter" is a marker.
bool is_marker(std::string_view body) {
  while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
  for (std::string_view prefix : {"LAYER_CHANGE", "CHANGE_LAYER", "Z:", "Z_HEIGHT:", "HEIGHT:", "LAYER_HEIGHT:", "TYPE:",
                                  "FEATURE:", "WIPE_START", "WIPE_END"})
    if (body.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// The 4-bit code of `c` in no-spaces mode, or 15 when it goes as a full byte.
unsigned code_of(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  switch (c) {
    case '.': return 10;
    case 'E': return 11;
    case '\n': return 12;
    case 'G': return 13;
    case 'X': return 14;
    // Spaces inside kept comments end up here too, because code 11 means E in this mode.
    default: return 15;
  }
}

}  // namespace

// Matches are found through chains of earlier positions that start with the same two bytes: `head`
// holds the newest position for a pair and `previous` links each to the one before, with -1 as the
// end. For "AAAA" with 11/4 the output is a literal and a back-reference of offset 1 and count 3,
// since a match may run on into the bytes it is producing.
std::string heatshrink_encode(std::string_view data, int window_bits, int lookahead_bits) {
  const std::size_t window = std::size_t{1} << window_bits;
  const std::size_t longest = std::size_t{1} << lookahead_bits;
  // A back-reference must be shorter than the literals it replaces.
  const std::size_t shortest = static_cast<std::size_t>(1 + window_bits + lookahead_bits) / 9 + 1;
  constexpr std::size_t HASH = 1 << 16;
  std::vector<std::int64_t> head(HASH, -1);
  std::vector<std::int64_t> previous(data.size(), -1);
  // The two bytes fill the 16 bits exactly, so different pairs never share a chain. It reads
  // data[i + 1], which is why both users first check that a next byte exists.
  auto hash = [&](std::size_t i) { return (static_cast<unsigned char>(data[i]) << 8 | static_cast<unsigned char>(data[i + 1])) & (HASH - 1); };
  auto insert = [&](std::size_t i) {
    if (i + 1 >= data.size()) return;
    previous[i] = head[hash(i)];
    head[hash(i)] = static_cast<std::int64_t>(i);
  };
  BitWriter bits;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best = 0, best_offset = 0;
    if (i + 1 < data.size()) {
      int depth = 0;
      // Chains run from newest to oldest, so the first position outside the window ends the
      // search. The depth of 64 bounds the time on repetitive input, at the cost of perhaps
      // missing a longer match.
      for (std::int64_t j = head[hash(i)]; j >= 0 && i - static_cast<std::size_t>(j) <= window && depth < 64;
           j = previous[static_cast<std::size_t>(j)], ++depth) {
        std::size_t length = 0;
        while (length < longest && i + length < data.size() && data[static_cast<std::size_t>(j) + length] == data[i + length]) ++length;
        // The strict comparison keeps the nearest of equally long matches.
        if (length > best) {
          best = length;
          best_offset = i - static_cast<std::size_t>(j);
        }
      }
    }
    // With 11/4 a back-reference takes 16 bits, less than two literals at 18, so the minimum is 2;
    // with 11/8 it takes 20 and the minimum is 3.
    if (best >= shortest) {
      bits.put(0, 1);
      // Offset and length are at least 1 here and are stored less one, so an offset of 2048 still
      // fits in 11 bits and a length of 16 in 4.
      bits.put(static_cast<std::uint32_t>(best_offset - 1), window_bits);
      bits.put(static_cast<std::uint32_t>(best - 1), lookahead_bits);
      // Positions are entered after the search, so none can match itself, and every covered one is
      // entered so that later matches may start inside this stretch.
      for (std::size_t k = 0; k < best; ++k) insert(i + k);
      i += best;
    } else {
      bits.put(1, 1);
      bits.put(static_cast<unsigned char>(data[i]), 8);
      insert(i);
      ++i;
    }
  }
  return bits.finish();
}

std::string meatpack_encode(std::string_view gcode, bool keep_comments) {
  std::string out = "\xFF\xFF\xFB\xFF\xFF\xF7";  // packing on, then no-spaces mode
  std::size_t pos = 0;
  std::string chars;
  while (pos < gcode.size()) {
    std::size_t end = gcode.find('\n', pos);
    std::string_view line = gcode.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? gcode.size() : end + 1;
    std::size_t semi = line.find(';');
    std::string_view code = line.substr(0, semi);
    std::string_view note = semi == std::string_view::npos ? std::string_view() : line.substr(semi);
    // Without `keep_comments` a note survives only as a marker on a line with no command; one that
    // follows a command is dropped.
    if (!keep_comments && !(code.find_first_not_of(" \t") == std::string_view::npos && is_marker(note.substr(note.empty() ? 0 : 1))))
      note = {};
    chars.clear();
    for (char c : code)
      if (c != ' ' && c != '\t' && c != '\r') chars.push_back(c);
    chars.append(note);
    // Blank lines, and lines whose comment was all they had, vanish instead of leaving a line
    // feed.
    if (chars.empty()) continue;
    chars.push_back('\n');
    // Pairs start afresh on each line: "G1" and its line feed become 1d (G low, 1 high) and then
    // 0c for the line feed alone.
    for (std::size_t k = 0; k < chars.size(); k += 2) {
      const char a = chars[k];
      if (k + 1 == chars.size()) {
        // Only the line feed is ever alone: the high half is padding.
        out.push_back(static_cast<char>(code_of(a)));
        continue;
      }
      const char b = chars[k + 1];
      const unsigned low = code_of(a), high = code_of(b);
      out.push_back(static_cast<char>(high << 4 | low));
      // Full bytes follow in text order: "M7" gives 7f and then 'M'.
      if (low == 15) out.push_back(a);
      if (high == 15) out.push_back(b);
    }
  }
  return out;
}

std::string bgcode_header(bool checksum) {
  std::string out = "GCDE";
  put32(out, 1);
  put16(out, checksum ? 1 : 0);
  return out;
}

std::string bgcode_block(std::uint16_t type, std::uint16_t compression, std::uint32_t uncompressed_size,
                         std::string_view parameters, std::string_view data, bool checksum) {
  std::string out;
  put16(out, type);
  put16(out, compression);
  put32(out, uncompressed_size);
  // A plain block has no second size field, so its header is 8 bytes long instead of 12. Neither
  // size counts the parameters.
  if (compression != 0) put32(out, static_cast<std::uint32_t>(data.size()));
  out.append(parameters);
  out.append(data);
  // Computed last, over header, parameters and data together.
  if (checksum) put32(out, static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), out.size())));
  return out;
}

std::string encode_bgcode(std::string_view gcode, const BgcodeOptions& options) {
  std::string out = bgcode_header(options.checksum);
  std::string ini(2, '\0');  // encoding 0: INI text
  auto metadata = [&](std::uint16_t type, std::string_view text) {
    std::string data = compress(text, options);
    out += bgcode_block(type, options.compression, static_cast<std::uint32_t>(text.size()), ini, data, options.checksum);
  };
  metadata(0, "Producer=Tolvane tests\n");
  metadata(3, "printer_model=MK4\nfilament_type=PLA\nnozzle_diameter=0.4\n");
  std::string thumbnail_parameters;
  put16(thumbnail_parameters, 0);  // PNG
  put16(thumbnail_parameters, 16);
  put16(thumbnail_parameters, 12);
  const std::string_view image = "\x89PNG\r\n\x1a\nnot really an image";
  // The image is stored uncompressed whatever the options say.
  out += bgcode_block(5, 0, static_cast<std::uint32_t>(image.size()), thumbnail_parameters, image, options.checksum);
  metadata(4, "estimated printing time (normal mode)=3m 0s\n");
  metadata(2, "layer_height=0.3\nperimeters=2\n");
  std::string gcode_parameters;
  put16(gcode_parameters, options.encoding);
  std::size_t pos = 0;
  while (pos < gcode.size()) {
    std::size_t end = pos + options.block_bytes;
    if (end >= gcode.size()) {
      end = gcode.size();
    } else {
      // Looks back from the last byte that fits for a line feed. With blocks of 4 bytes "G1\nG2\n"
      // is cut after 3; a line longer than a block is cut in its middle.
      std::size_t line_end = gcode.rfind('\n', end - 1);
      end = line_end == std::string_view::npos || line_end < pos ? end : line_end + 1;
    }
    std::string_view piece = gcode.substr(pos, end - pos);
    std::string encoded = options.encoding == 0 ? std::string(piece) : meatpack_encode(piece, options.encoding == 2);
    std::string data = compress(encoded, options);
    // The uncompressed size is that of the MeatPacked bytes, not of the G-code text, because that
    // is what decompression yields.
    out += bgcode_block(1, options.compression, static_cast<std::uint32_t>(encoded.size()), gcode_parameters, data,
                        options.checksum);
    pos = end;
  }
  return out;
}

std::string deflate_for_test(std::string_view data, bool raw) { return deflate_data(data, raw); }

}  // namespace tolvane::testing
