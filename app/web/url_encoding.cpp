/*
 * Percent-encodes text, decodes it again, and splits query strings and form bodies into named
 * lists of values. FormData::parse cuts at "&" and "=" before it decodes, so an encoded %26 or %3D
 * stays part of its name or value. Lookups go through index_ to a place in fields_, which keeps
 * names in the order they first came.
 */
#include "web/url_encoding.hpp"

#include "text/utf8.hpp"

namespace tolvane::web {

using text::is_valid_utf8;
using text::strip_whitespace;
using text::to_valid_utf8;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(unsigned char c) {
  // Plain ranges do not depend on the locale, and a byte of 0x80 or above falls outside them, so
  // it is quoted.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~' || c == '/';
}

}  // namespace

std::string urlquote(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string quoted;
  quoted.reserve(text.size());
  // The unsigned type keeps the shift below from giving a negative index for bytes above 0x7F.
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      quoted += static_cast<char>(c);
    } else {
      quoted += '%';
      quoted += hex[c >> 4];
      quoted += hex[c & 15];
    }
  }
  return quoted;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The length test keeps both digits inside the text, so "%4" at the end stays as it is. A "+"
    // that comes from %2B is not looked at again and does not become a space.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return bytes;
}

FormData FormData::parse(std::string_view encoded) {
  FormData form;
  while (!encoded.empty()) {
    std::size_t end = encoded.find('&');
    std::string_view field = encoded.substr(0, end);
    encoded.remove_prefix(end == std::string_view::npos ? encoded.size() : end + 1);
    if (field.empty()) continue;
    std::size_t equals = field.find('=');
    // Only the first "=" divides: "a=b=c" is the name "a" with the value "b=c".
    std::string name = to_valid_utf8(percent_decode(field.substr(0, equals), true));
    std::string value =
        equals == std::string_view::npos ? std::string() : to_valid_utf8(percent_decode(field.substr(equals + 1), true));
    // The size is the place a new name is about to take in fields_. "a=1&b=2&a=3" puts a at 0 with
    // the values 1 and 3, and b at 1.
    auto [slot, added] = form.index_.try_emplace(name, form.fields_.size());
    if (added) {
      form.fields_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
    } else {
      form.fields_[slot->second].second.push_back(std::move(value));
    }
  }
  return form;
}

bool FormData::has(std::string_view name) const { return index_.find(std::string(name)) != index_.end(); }

const std::vector<std::string>& FormData::values(std::string_view name) const {
  // One lasting empty list, so that an absent field can also be answered with a reference.
  static const std::vector<std::string> none;
  auto found = index_.find(std::string(name));
  return found == index_.end() ? none : fields_[found->second].second;
}

std::optional<std::string> FormData::first(std::string_view name) const {
  const auto& found = values(name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace tolvane::web
