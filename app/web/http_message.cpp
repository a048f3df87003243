/*
 * Keeps header fields in a list, repeats included, and searches it from the front.
 */
#include "web/http_message.hpp"

#include <strings.h>

namespace tolvane::web {

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    // The sizes must match first: strncasecmp stops after name.size() characters, so "Host" would
    // otherwise match "Hostile".
    if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace tolvane::web
