#include "text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "text/utf8.hpp"

namespace tolvane::text {

std::string fixed_decimals(double value, int decimals) {
  char buffer[400];  // the longest fixed form of a double with a few decimals
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return shortest_number(value);
  return std::string(buffer, end);
}

std::string general_number(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string shortest_number(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<double> plain_number(std::string_view text) {
  // from_chars takes no "+", and would read "+-1" as -1 once the "+" were dropped.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads "nan" and "inf" too; out of range it says so rather than rounding to 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

bool is_plain_number(std::string_view text, bool percent_allowed) {
  const std::string stripped = strip_whitespace(text);
  std::string_view number = stripped;
  if (percent_allowed && !number.empty() && number.back() == '%') number.remove_suffix(1);
  return plain_number(number).has_value();
}

}  // namespace tolvane::text
