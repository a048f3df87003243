// Outside JSON is read with a limit on nesting, counted outside strings only.
#include "text/outside_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::text {
namespace {

// Balanced brackets: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OutsideJson, NestingIsLimitedOutsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool too_deep;
  };
  // The mixed case has 40 of each kind, so it is too deep only when both share one count. In the
  // two escape cases the text begins ["\" and ["\\": the first leaves the string open and hides
  // the brackets, the second closes it and they count. Leading closing brackets must not make the
  // count wrap below zero.
  const Case cases[] = {
      {"at the limit", nested(MAX_JSON_DEPTH), false},
      {"one past it", nested(MAX_JSON_DEPTH + 1), true},
      {"objects and arrays mixed", std::string(40, '[') + std::string(40, '{'), true},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", false},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"an escaped backslash ends before the quote", "[\"\\\\\"" + std::string(1000, '[') + "]", true},
      {"closing brackets first", std::string(1000, ']') + nested(10), false},
      {"120,000 deep and cut off", std::string(120000, '['), true},
  };
  for (const Case& c : cases) EXPECT_EQ(nests_too_deep(c.text), c.too_deep) << c.name;
}

// The same input is expected under both types, so a caller that catches the library's base
// exception also catches JsonTooDeep.
TEST(OutsideJson, TooDeepIsOneOfTheReadersErrorsAndTheRestReadAsBefore) {
  EXPECT_THROW(parse_outside_json<nlohmann::ordered_json>(nested(100000)), nlohmann::json::exception);
  EXPECT_THROW(parse_outside_json<nlohmann::ordered_json>(nested(100000)), JsonTooDeep);
  EXPECT_THROW(parse_outside_json<nlohmann::json>("{\"a\": "), nlohmann::json::parse_error);
  // ordered_json keeps z before a, and the brackets inside the string come back unchanged.
  auto value = parse_outside_json<nlohmann::ordered_json>("{\"z\": [1, \"]]\"], \"a\": {}}");
  EXPECT_EQ(value.dump(), "{\"z\":[1,\"]]\"],\"a\":{}}");
}

}  // namespace
}  // namespace tolvane::text
