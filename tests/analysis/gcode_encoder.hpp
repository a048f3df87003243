// A binary G-code writer for the tests and the benchmark, written from the published layout: the
// "GCDE" file header, block headers, metadata and thumbnail blocks, G-code blocks of a chosen size,
// CRC-32 after each block, Deflate (zlib or raw), heatshrink and MeatPack. The reader is checked
// against it byte for byte with the real slicer's plain G-code as input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::testing {

// Greedy LZSS with the heatshrink bit layout (most significant bit first, 1 = literal).
std::string heatshrink_encode(std::string_view data, int window_bits, int lookahead_bits);

// MeatPack with no-spaces mode: spaces of commands are dropped, two common characters share a
// byte, others follow as full bytes. Without `keep_comments` ordinary comments are dropped, but
// the marker comments (layers, features, wipes) stay, since a reader of the file needs them.
std::string meatpack_encode(std::string_view gcode, bool keep_comments);

struct BgcodeOptions {
  std::uint16_t compression = 0;  // 0 none, 1 Deflate, 2 heatshrink 11/4, 3 heatshrink 12/4
  std::uint16_t encoding = 0;     // 0 plain, 1 MeatPack, 2 MeatPack with comments
  bool checksum = true;           // CRC-32 after every block
  bool raw_deflate = false;       // Deflate without the zlib wrapper
  std::size_t block_bytes = 65536;  // G-code text per block, cut at line ends
};

// `gcode` as a binary G-code file with file, printer, print and slicer metadata and a thumbnail
// before the G-code blocks.
std::string encode_bgcode(std::string_view gcode, const BgcodeOptions& options = {});

// One block as the format lays it out (header, parameters, data, CRC-32 when `checksum`), for
// tests that build files by hand. `data` is stored as given; `compression` is only written.
std::string bgcode_block(std::uint16_t type, std::uint16_t compression, std::uint32_t uncompressed_size,
                         std::string_view parameters, std::string_view data, bool checksum);

// `data` Deflate-compressed, with the zlib wrapper unless `raw`.
std::string deflate_for_test(std::string_view data, bool raw = false);

// The 10-byte file header.
std::string bgcode_header(bool checksum);

}  // namespace tolvane::testing
