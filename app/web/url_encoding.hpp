// Percent-encoding of URLs and parsing of application/x-www-form-urlencoded text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::web {

// Every byte of the UTF-8 text except ASCII letters, digits, "_", ".", "-", "~" and "/" as %XX
// (upper-case hex), so a space is %20.
std::string urlquote(std::string_view text);

// %XX sequences turned into their bytes; with `plus_is_space` a "+" becomes a space. A "%" not
// followed by two hex digits is kept as it stands. The result may not be valid UTF-8.
std::string percent_decode(std::string_view text, bool plus_is_space);

// The fields of a query string or form body: each name with the list of its values in the order
// they came. Fields are separated by "&", empty fields are skipped, a field without "=" has an
// empty value, and blank values are kept. Names and values decode "+" as a space and %XX as UTF-8;
// bytes that are not UTF-8 become U+FFFD.
class FormData {
 public:
  FormData() = default;
  static FormData parse(std::string_view encoded);

  bool has(std::string_view name) const;
  // Every value of the field, in order; empty when the field is absent.
  const std::vector<std::string>& values(std::string_view name) const;
  // The first value as it came, or nothing when the field is absent.
  std::optional<std::string> first(std::string_view name) const;
  const std::vector<std::pair<std::string, std::vector<std::string>>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> fields_;
  std::unordered_map<std::string, std::size_t> index_;  // name -> position in fields_
};

}  // namespace tolvane::web
