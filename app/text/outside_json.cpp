/*
 * Measures nesting in one pass over the raw text, with a counter instead of recursion, so the
 * check itself needs no more stack for deeper input.
 */
#include "text/outside_json.hpp"

#include <string>

namespace tolvane::text {

namespace {

const std::string& too_deep_reason() {
  static const std::string reason = "arrays and objects are nested more than " + std::to_string(MAX_JSON_DEPTH) +
                                    " levels deep, deeper than any real file";
  return reason;
}

}  // namespace

JsonTooDeep::JsonTooDeep() : exception(0, too_deep_reason().c_str()) {}

bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // Depth 64 still passes; the 65th open bracket ends the scan at once.
        if (++depth > MAX_JSON_DEPTH) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket leaves the depth at zero, as the unsigned counter would
        // otherwise wrap round.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace tolvane::text
