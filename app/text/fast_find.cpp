/*
 * Finds a needle by testing sixteen candidate starts at once for its first two bytes and comparing
 * the rest only where both match. Needles under two bytes, the end of the text and builds without
 * SSE2 go to string_view::find, which gives the same answer.
 */
#include "text/fast_find.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::text {

std::size_t fast_find(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() < 2 || from > text.size()) return text.find(needle, from);
  const char* data = text.data();
  const std::size_t size = text.size();
  const std::size_t last_start = size >= needle.size() ? size - needle.size() : 0;
  if (size < needle.size()) return std::string_view::npos;
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i second = _mm_set1_epi8(needle[1]);
  // Blocks of sixteen candidate starts whose second byte is still inside the text.
  while (at + 17 <= size) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    // Bit i is set when the needle's first two bytes stand at at + i.
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
    while (mask != 0) {
      std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
      // Candidates come in rising order, so once one is too late for the whole needle the later
      // ones are too; memcmp would read past the text.
      if (start > last_start) return std::string_view::npos;
      if (std::memcmp(data + start + 2, needle.data() + 2, needle.size() - 2) == 0) return start;
      mask &= mask - 1;
    }
    at += 16;
  }
#endif
  // Every start before `at` has been ruled out.
  std::size_t found = text.find(needle, at);
  return found;
}

}  // namespace tolvane::text
