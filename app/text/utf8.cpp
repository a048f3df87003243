/*
 * Checks, repairs and trims byte strings as UTF-8. sequence_length judges the one sequence at the
 * front of a view, and three functions walk a text by the length it returns. They differ in what
 * they do when it returns 0: first_invalid_utf8 stops there, to_valid_utf8 writes a replacement
 * character, and readable_text takes the byte as Windows-1252. strip_whitespace relies on
 * is_space_at instead. No state is kept between calls.
 */
#include "text/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `bytes`, or 0 when it is ill-formed; in
// that case `subpart` is set to the length of the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t& subpart) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // `bytes` must not be empty; the callers check before they ask.
  unsigned char lead = byte(0);
  subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // A continuation byte without a lead (0x80 to 0xBF), or a byte that can start no valid
    // sequence (0xC0, 0xC1, 0xF5 and up).
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    unsigned char next = byte(i);
    bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return 0;
    // Counts the bytes that fitted so far. For E2 82 41 it ends at 2, so 41 is left to be read as
    // a character of its own; for E0 80 it stays 1, as 80 is below the allowed A0.
    subpart = i + 1;
  }
  return length;
}

// `at` must lie inside the text. `length` means something only when the result is true.
bool is_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  length = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  static constexpr std::array<std::string_view, 18> spaces = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80"};
  for (std::string_view space : spaces) {
    if (text.substr(at, space.size()) == space) {
      length = space.size();
      return true;
    }
  }
  return text.substr(at, 3) == "\xE2\x81\x9F" ? (length = 3, true) : false;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    // Model texts run to gigabytes of plain ASCII: skip it sixteen or eight bytes at a time.
#if defined(__SSE2__)
    while (at + 16 <= size) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
      // The mask gathers the top bit of each byte, which is set only outside ASCII.
      if (_mm_movemask_epi8(block) != 0) break;
      at += 16;
    }
#endif
    while (at + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      // The same test on eight bytes at once; byte order does not matter, as only zero or non-zero
      // counts.
      if (word & 0x8080808080808080ULL) break;
      at += 8;
    }
    // The skipping can land exactly on the end, where sequence_length would have no first byte to
    // read.
    if (at >= size) break;
    std::size_t subpart;
    std::size_t length = sequence_length(bytes.substr(at), subpart);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid_utf8(bytes) == std::string_view::npos; }

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t subpart;
    std::size_t length = sequence_length(bytes, subpart);
    if (length == 0) {
      text += REPLACEMENT;
      // Dropping the whole subpart gives one replacement character for a cut-off sequence, not one
      // for each of its bytes.
      bytes.remove_prefix(subpart);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string strip_whitespace(std::string_view text) {
  std::size_t length;
  std::size_t begin = 0;
  while (begin < text.size() && is_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  // Walk back to the start of each trailing character before asking whether it is a space.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // The space must reach exactly to `end`. In a space followed by a stray 0x80 the walk back
    // stops at the space, whose length 1 falls short of `end`, so both bytes are kept.
    if (!is_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Only A to Z change; bytes from 0x80 up stay as they are, so valid UTF-8 remains valid.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

std::string readable_text(std::string_view bytes) {
  // The characters of 0x80 to 0x9F in Windows-1252; from 0xA0 on it is Latin-1, the code point
  // equal to the byte.
  static constexpr char16_t WINDOWS_1252_HIGH_CONTROLS[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string text;
  // A converted byte grows to two or three, so a quarter is added to spare some reallocations.
  text.reserve(bytes.size() + bytes.size() / 4);
  while (!bytes.empty()) {
    std::size_t subpart;
    std::size_t length = sequence_length(bytes, subpart);
    if (length != 0) {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
      continue;
    }
    // An ASCII byte is a valid sequence by itself, so this byte is at least 0x80 and the table
    // index below runs from 0 to 31.
    const unsigned char byte = static_cast<unsigned char>(bytes.front());
    const char32_t code = byte < 0xA0 ? WINDOWS_1252_HIGH_CONTROLS[byte - 0x80] : byte;
    // No code here is below 0x80 or above 0xFFFF, so two or three bytes are enough. 0xE9 becomes
    // C3 A9; 0x80 maps to 0x20AC and becomes E2 82 AC.
    if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
    } else {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (code & 0x3F));
    // One byte goes, not the subpart, since in Windows-1252 each byte is its own character.
    bytes.remove_prefix(1);
  }
  return text;
}

// `at` must be an index into `bytes`, so a result of npos from first_invalid_utf8 has to be ruled
// out first. The position given counts from zero.
std::string invalid_utf8_place(std::string_view name, std::string_view bytes, std::size_t at) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[at]));
  return "byte " + std::string(hex) + " at position " + std::to_string(at) + " of " + std::string(name);
}

}  // namespace tolvane::text
