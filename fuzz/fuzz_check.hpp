// What the fuzz targets share: a check that stops the run with a readable reason, so that libFuzzer
// (and the replay driver) keep the input that broke a property, not only the ones that crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolvane::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// `text` with every byte outside printable ASCII as \xHH, for the failure message.
inline std::string printable(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 15];
    }
  }
  return shown;
}

inline bool has_control_byte(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace tolvane::fuzz

#define FUZZ_CHECK(condition, detail)                                                               \
  do {                                                                                              \
    if (!(condition)) ::tolvane::fuzz::check_failed(#condition, __FILE__, __LINE__, (detail));      \
  } while (false)
