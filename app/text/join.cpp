/*
 * Builds message text from lists of strings and reads short digit-only numbers; an empty list
 * gives an empty text.
 */
#include "text/join.hpp"

#include <algorithm>

namespace tolvane::text {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For three names, i = 1 puts ", " and i = 2, the last, puts " and ".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::optional<std::size_t> whole_number(std::string_view text, std::size_t max_digits) {
  // The length limit also guards the sum below against overflow: nine digits reach 999,999,999 at
  // most. Leading zeros count towards it.
  if (text.empty() || text.size() > max_digits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

}  // namespace tolvane::text
