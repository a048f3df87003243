#include "text/number_text.hpp"

#include <charconv>
#include <system_error>

namespace tolvane::text {

std::string fixed_decimals(double value, int decimals) {
  char buffer[400];  // the longest fixed form of a double with a few decimals
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return shortest_number(value);
  return std::string(buffer, end);
}

std::string shortest_number(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<double> leading_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  if (at < text.size() && text[at] == '+' && !(at + 1 < text.size() && text[at + 1] == '-')) ++at;
  double value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + at) return std::nullopt;
  return value;
}

}  // namespace tolvane::text
