// Form bodies, query strings and the UTF-8 repair of outside text. The whole input is handed to
// each function; the checks are the promises their headers make.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "web/url_encoding.hpp"
#include "text/utf8.hpp"

namespace {

using namespace tolvane::web;
using namespace tolvane::text;
using tolvane::fuzz::printable;

// The expected number of values is counted straight from the raw text, without the parser's help,
// then compared with what the parsed fields add up to.
void check_form(std::string_view input) {
  FormData form = FormData::parse(input);
  std::size_t expected_values = 0;
  // Counts the non-empty pieces between ampersands: "a=1&&b" gives 2, since the middle piece has
  // its '&' at position 0. A last piece without '&' gives npos, which is not 0, so it counts too.
  for (std::string_view rest = input; !rest.empty();) {
    std::size_t end = rest.find('&');
    if (end != 0) ++expected_values;
    // npos + 1 would wrap to 0 and remove nothing, so the last piece needs its own case for the
    // loop to end.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::size_t values = 0;
  std::set<std::string> names;
  for (const auto& [name, field_values] : form.fields()) {
    FUZZ_CHECK(names.insert(name).second, "a field name is listed twice: " + printable(name));
    FUZZ_CHECK(is_valid_utf8(name), printable(name));
    // Must come before the front() call below, which is undefined on an empty list.
    FUZZ_CHECK(!field_values.empty(), printable(name));
    FUZZ_CHECK(form.has(name), printable(name));
    // Compares addresses, not contents, so two fields with equal values cannot hide a wrong
    // lookup.
    FUZZ_CHECK(&form.values(name) == &field_values, "the index points at another field: " + printable(name));
    FUZZ_CHECK(form.first(name) == field_values.front(), printable(name));
    for (const std::string& value : field_values) FUZZ_CHECK(is_valid_utf8(value), printable(value));
    values += field_values.size();
  }
  FUZZ_CHECK(values == expected_values, "every non-empty field gives one value");
}

void check_utf8_repair(std::string_view input) {
  std::string repaired = to_valid_utf8(input);
  FUZZ_CHECK(is_valid_utf8(repaired), printable(repaired));
  if (is_valid_utf8(input)) {
    FUZZ_CHECK(repaired == input, printable(repaired));
  } else {
    // These bytes are U+FFFD, the replacement character; invalid input must leave at least one
    // behind.
    FUZZ_CHECK(repaired.find("\xEF\xBF\xBD") != std::string::npos, printable(repaired));
  }
}

// The white space strip_whitespace removes, as code points: Python's str.strip() set.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Valid UTF-8 decoded into (code point, byte offset) pairs.
std::vector<std::pair<char32_t, std::size_t>> code_points(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> points;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length, and the bytes after it are read without a bounds
    // check, so the text must already be valid UTF-8. E2 80 83 has length 3 and builds up as 0x2,
    // 0x80, 0x2003.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points.emplace_back(c, i);
    i += length;
  }
  return points;
}

void check_strip(std::string_view input) {
  std::string stripped = strip_whitespace(input);
  // An empty result passes here, because an empty string is found at position 0.
  FUZZ_CHECK(input.find(stripped) != std::string_view::npos, "the result is a piece of the input");
  FUZZ_CHECK(strip_whitespace(stripped) == stripped, "stripping twice changes nothing: " + printable(input));
  // code_points may only be given valid UTF-8.
  if (!is_valid_utf8(input)) return;
  // On text, the result is the text between the first and the last character that is not a space.
  auto points = code_points(input);
  std::size_t first = 0, last = points.size();
  while (first < last && is_space(points[first].first)) ++first;
  while (last > first && is_space(points[last - 1].first)) --last;
  // For "  a " first is 2 and last is 3, giving bytes 2 to 3. If all is space, both indexes reach
  // points.size() and the expected text is empty.
  std::size_t begin = first < points.size() ? points[first].second : input.size();
  std::size_t end = last < points.size() ? points[last].second : input.size();
  FUZZ_CHECK(stripped == input.substr(begin, end - begin), printable(input) + " gave " + printable(stripped));
}

void check_percent_round_trip(std::string_view input) {
  std::string quoted = urlquote(input);
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '-' || c == '~' || c == '/';
    if (unreserved) continue;
    auto upper_hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
    // The length test comes first so that a cut-off escape is not read past its end.
    FUZZ_CHECK(c == '%' && i + 2 < quoted.size() && upper_hex(quoted[i + 1]) && upper_hex(quoted[i + 2]),
               printable(quoted));
    // Together with the loop's own step this passes the whole three-byte escape.
    i += 2;
  }
  // The loop above has ruled out a bare '+' or stray '%', so both settings of the flag must
  // restore the input.
  FUZZ_CHECK(percent_decode(quoted, false) == input, printable(quoted));
  FUZZ_CHECK(percent_decode(quoted, true) == input, printable(quoted));
  FUZZ_CHECK(percent_decode(input, true).size() <= input.size(), printable(input));
}

}  // namespace

// Exceptions are not caught here, so one that escapes a check ends the run just as a failed check
// does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_form(input);
  check_utf8_repair(input);
  check_strip(input);
  check_percent_round_trip(input);
  return 0;
}
