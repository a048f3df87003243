// MeatPack decoding: the G-code packing that binary G-code blocks may use (two characters of the
// common sixteen in one byte, the rest as full bytes), with or without comments kept.
//
// Packing is switched by commands behind two 0xFF bytes; a single 0xFF followed by another byte
// stands for a packed byte whose both halves announce full characters. Spaces that the encoder
// dropped in no-spaces mode are not put back: the G-code word reader does not need them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::analysis {

inline constexpr std::uint8_t _MP_SIGNAL = 0xFF;
inline constexpr std::uint8_t MP_ENABLE_PACKING = 0xFB;
inline constexpr std::uint8_t MP_DISABLE_PACKING = 0xFA;
inline constexpr std::uint8_t MP_RESET_ALL = 0xF9;
inline constexpr std::uint8_t MP_QUERY_CONFIG = 0xF8;
inline constexpr std::uint8_t MP_ENABLE_NO_SPACES = 0xF7;
inline constexpr std::uint8_t MP_DISABLE_NO_SPACES = 0xF6;

// The decoded text of one MeatPack stream, starting with packing off and the standard table.
std::string meatpack_decode(std::string_view data);
// The same, appending to `out`.
void meatpack_decode_into(std::string& out, std::string_view data);

}  // namespace tolvane::analysis
