/*
 * Turns a JSON value into text through one template that serves both of the library's object
 * types.
 */
#include "text/json_text.hpp"

namespace tolvane::text {

namespace {

template <class Json>
std::string as_text(const Json& value) {
  // dump() would spell this out as the word null.
  if (value.is_null()) return "";
  return value.is_string() ? value.template get<std::string>() : value.dump();
}

}  // namespace

std::string json_as_text(const nlohmann::ordered_json& value) { return as_text(value); }
std::string json_as_text(const nlohmann::json& value) { return as_text(value); }

}  // namespace tolvane::text
