// The records of the ZIP format that the reader and the writer share (PKWARE's APPNOTE): their
// signatures, fixed sizes and flag bits, and little-endian packing. Internal to the ZIP container.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolvane::zip::format {

inline constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;    // "PK\3\4"
inline constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;  // "PK\1\2"
inline constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054b50;      // "PK\5\6"
inline constexpr std::uint32_t ZIP64_END_RECORD_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

inline constexpr std::size_t LOCAL_HEADER_BYTES = 30;
inline constexpr std::size_t CENTRAL_HEADER_BYTES = 46;
inline constexpr std::size_t END_RECORD_BYTES = 22;
inline constexpr std::size_t ZIP64_END_RECORD_BYTES = 56;
inline constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;
inline constexpr std::size_t MAX_COMMENT_BYTES = 0xFFFF;

inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
// A 32-bit size or offset field holding this value says the real one is in the ZIP64 extra field.
inline constexpr std::uint32_t ZIP64_MARK_32 = 0xFFFFFFFF;
inline constexpr std::uint16_t ZIP64_MARK_16 = 0xFFFF;

inline constexpr std::uint16_t FLAG_ENCRYPTED = 1 << 0;
inline constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 1 << 3;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 1 << 6;
inline constexpr std::uint16_t FLAG_UTF8_NAME = 1 << 11;
inline constexpr std::uint16_t FLAG_MASKED_DIRECTORY = 1 << 13;

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;

// "Version needed to extract": 2.0 for Deflate, 4.5 for ZIP64 records.
inline constexpr std::uint16_t VERSION_DEFLATE = 20;
inline constexpr std::uint16_t VERSION_ZIP64 = 45;

inline std::uint16_t get16(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t get32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::uint64_t get64(const char* at) {
  return static_cast<std::uint64_t>(get32(at)) | (static_cast<std::uint64_t>(get32(at + 4)) << 32);
}

inline void put16(std::string& out, std::uint16_t value) {
  char bytes[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
  out.append(bytes, 2);
}

inline void put32(std::string& out, std::uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.append(bytes, 4);
}

inline void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace tolvane::zip::format
