// Text helpers shared by every subsystem: UTF-8 checks for text that arrives from outside, and
// white space and letter case of the kind a user types.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::text {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// The offset of the first byte that does not begin a well-formed sequence, or npos when `bytes`
// is well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view bytes);
// Where `bytes` (the text called `name`) stops being UTF-8, in words: "byte 0xFF at position 12 of
// Metadata/model_settings.config". `at` is what first_invalid_utf8 found.
std::string invalid_utf8_place(std::string_view name, std::string_view bytes, std::size_t at);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal ill-formed
// subpart (the practice Unicode recommends), so "caf\xC3" becomes "caf\uFFFD".
std::string to_valid_utf8(std::string_view bytes);

// `bytes` as text a person can read: well-formed UTF-8 as it is, and every other byte as the
// character Windows-1252 gives it, the legacy encoding that a name which is not UTF-8 most likely
// comes from, so "caf\xE9" reads "café" where to_valid_utf8 would give "caf\uFFFD". The five
// bytes Windows-1252 leaves undefined become U+FFFD.
std::string readable_text(std::string_view bytes);

// `text` without leading and trailing white space: ASCII white space, the information separators
// U+001C to U+001F, and the Unicode spaces (no-break space, the U+2000 range, ideographic space...).
std::string strip_whitespace(std::string_view text);

// `text` with the ASCII capitals in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace tolvane::text
