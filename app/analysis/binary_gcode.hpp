// Binary G-code (".bgcode"): the container that PrusaSlicer writes for printers that ask for it.
// A 10-byte file header ("GCDE", version, checksum type), then blocks one after another, each with
// a small header, parameters, data that may be Deflate- or heatshrink-compressed, and, when the
// file header says so, a CRC-32. G-code blocks may also be MeatPack-encoded.
//
// The file is outside input. Every block's checksum is checked when the file declares CRC-32
// (a damaged file would otherwise be read out to the user as fact); no size from the file is used
// to reserve memory; each block's data and decoded payload are capped by BgcodeLimits. Damage is a
// ProjectError in plain words. A file without a declared checksum that ends early gives shorter
// payloads, since nothing can tell its damage apart from its end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

// Its own namespace, since the sliced-output reader has a gcode_text() of a path.
namespace tolvane::analysis::bgcode {

inline constexpr std::uint16_t BLOCK_FILE_METADATA = 0;
inline constexpr std::uint16_t BLOCK_GCODE = 1;
inline constexpr std::uint16_t BLOCK_SLICER_METADATA = 2;
inline constexpr std::uint16_t BLOCK_PRINTER_METADATA = 3;
inline constexpr std::uint16_t BLOCK_PRINT_METADATA = 4;
inline constexpr std::uint16_t BLOCK_THUMBNAIL = 5;

// Block compressions.
inline constexpr std::uint16_t COMPRESSION_NONE = 0;
inline constexpr std::uint16_t COMPRESSION_DEFLATE = 1;
inline constexpr std::uint16_t COMPRESSION_HEATSHRINK_11_4 = 2;
inline constexpr std::uint16_t COMPRESSION_HEATSHRINK_12_4 = 3;

// Encodings of a G-code block (its first two parameter bytes).
inline constexpr std::uint16_t GCODE_ENCODING_NONE = 0;
inline constexpr std::uint16_t GCODE_ENCODING_MEATPACK = 1;
inline constexpr std::uint16_t GCODE_ENCODING_MEATPACK_COMMENTS = 2;

// The file header's checksum type that puts a CRC-32 after every block.
inline constexpr std::uint16_t CHECKSUM_CRC32 = 1;

// The error text for a file that does not start with "GCDE".
inline constexpr std::string_view NOT_BINARY_GCODE = "not a binary G-code file";

struct BgcodeLimits {
  // Compressed data or decoded payload of one block. PrusaSlicer writes G-code blocks of 64 KiB
  // and thumbnails of a few hundred KB; a block past this is damage or a crafted file.
  std::uint64_t max_block_bytes = 256ull << 20;
  // Decoded payloads kept together by blocks() and gcode_text(): room for the largest real
  // prints (a few GB of text) while a crafted file cannot exhaust memory.
  std::uint64_t max_total_bytes = 3ull << 30;
};

struct Block {
  std::uint16_t type = 0;
  std::uint16_t compression = 0;
  std::string parameters;  // 2 bytes for types 0 to 4, 6 for thumbnails, none otherwise
  std::string payload;     // decompressed, not MeatPack-decoded
};

// Whether `data` starts with "GCDE".
bool is_binary(std::string_view data);

// Every block in file order with its decompressed payload; blocks of an unknown compression are
// left out. Throws ProjectError: NOT_BINARY_GCODE without the magic; "The sliced file is damaged:
// ..." for a failed checksum, a block cut short in a file that declares checksums, data that does
// not decompress, or a block over the limits.
std::vector<Block> blocks(std::string_view data, const BgcodeLimits& limits = {});

// The whole G-code: the G-code blocks' payloads in order, each MeatPack-decoded when its encoding
// says so, as UTF-8 with ill-formed bytes replaced. Throws as blocks() does.
std::string gcode_text(std::string_view data, const BgcodeLimits& limits = {});

// The metadata blocks (file, slicer, printer and print metadata), in file order, their payloads
// unpacked. Every other block is passed over by its size, never read, so the file's size does not
// matter; metadata stored other than plain or Deflate-compressed is left out. Throws as blocks()
// does, for the metadata blocks' own checksums.
std::vector<Block> metadata_blocks(std::string_view data, const BgcodeLimits& limits = {});
// The same, reading the open file at offsets from its start.
std::vector<Block> metadata_blocks(const platform::FileReader& file, const BgcodeLimits& limits = {});

// The G-code of the binary G-code file open as `file`, handed to `sink` one decoded block at a
// time, so a file of any size is read with memory for one block. `already_read` holds the file's
// first bytes when the caller has read them (to tell a binary file) and the file's position is
// just after them. The pieces are the raw decoded bytes (no UTF-8 repair). Throws as blocks()
// does, and a ProjectError when the file cannot be read.
void stream_gcode(platform::FileReader& file, std::string_view already_read,
                  const std::function<void(std::string_view piece)>& sink, const BgcodeLimits& limits = {});

}  // namespace tolvane::analysis::bgcode
