// JSON from outside the program (project settings, presets, the configuration, an engine's result)
// read with a limit on nesting. Real files nest a few levels; a 2.8 KB file can nest arrays
// 120,000 deep, and such a value overflows the stack when it is copied or freed. So deeper text is
// refused before any value is built.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::text {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Thrown for text nested deeper than MAX_JSON_DEPTH. It is one of the JSON reader's own
// exceptions, so a caller that reports the reader's errors reports this one in the same words.
class JsonTooDeep : public nlohmann::json::exception {
 public:
  JsonTooDeep();
};

// Whether `text` nests arrays and objects deeper than MAX_JSON_DEPTH. Brackets inside strings do
// not count; the text need not be valid JSON (the reader says what else is wrong with it).
bool nests_too_deep(std::string_view text);

// Json::parse for outside text: the same value and the same errors, and JsonTooDeep for text
// nested too deep.
template <class Json>
Json parse_outside_json(std::string_view text) {
  if (nests_too_deep(text)) throw JsonTooDeep();
  return Json::parse(text);
}

}  // namespace tolvane::text
