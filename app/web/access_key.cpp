/*
 * Makes, compares and formats the random key, and reads or removes it in request targets and
 * cookie headers. The three functions that work on a target share one walker, edit_query, and
 * differ in the callback that keeps, drops or rewrites each query field. A key goes out in the
 * first address or in a cookie header; access_key_in and cookie_value pick it out of a later
 * request, and matches compares it.
 */
#include "web/access_key.hpp"

#include <openssl/crypto.h>

#include "platform/secure_random.hpp"
#include "web/url_encoding.hpp"

namespace tolvane::web {
namespace {

// Rebuilds the target's query field by field; `keep` decides each field's fate and may rewrite it.
template <class Edit>
std::string edit_query(std::string_view target, Edit edit) {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string rebuilt(target.substr(0, question));
  std::string_view query = target.substr(question + 1);
  std::string kept;
  while (true) {
    std::size_t end = query.find('&');
    std::string_view field = query.substr(0, end);
    std::optional<std::string> replacement = edit(field);
    // No replacement means the field is dropped. Dropping the key from "/p?a=1&access_key=ab&b=2"
    // makes kept grow from "a=1" to "a=1&b=2", with no stray "&".
    if (replacement) {
      if (!kept.empty()) kept += '&';
      kept += *replacement;
    }
    // The last field has no "&" after it, so end is npos. Going on would wrap end + 1 to 0 and
    // read the same field forever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  if (!kept.empty()) rebuilt += "?" + kept;
  return rebuilt;
}

// Compared decoded, so "access%5Fkey=..." is recognised (and hidden from the log) too.
bool is_key_field(std::string_view field) {
  return percent_decode(field.substr(0, field.find('=')), true) == ACCESS_KEY_PARAM;
}

}  // namespace

AccessKey AccessKey::generate() {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : platform::secure_random_bytes(24)) {
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  return AccessKey(std::move(text));
}

bool AccessKey::matches(std::string_view candidate) const {
  // The sizes must agree first, because CRYPTO_memcmp reads value_.size() bytes from both sides.
  // An empty key matches nothing, not even an empty candidate.
  return candidate.size() == value_.size() && !value_.empty() &&
         CRYPTO_memcmp(candidate.data(), value_.data(), value_.size()) == 0;
}

std::string AccessKey::cookie_name(int port) { return "tolvane_access_" + std::to_string(port); }

std::string AccessKey::set_cookie_header(int port) const {
  return cookie_name(port) + "=" + value_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string AccessKey::first_address(int port) const {
  return "http://127.0.0.1:" + std::to_string(port) + "/?" + std::string(ACCESS_KEY_PARAM) + "=" + value_;
}

std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    std::size_t end = cookie_header.find(';');
    std::string_view pair = cookie_header.substr(0, end);
    cookie_header.remove_prefix(end == std::string_view::npos ? cookie_header.size() : end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    std::size_t equals = pair.find('=');
    // Splits at the first "=", so the value may contain more of them. A pair without "=" is
    // skipped, and the first match wins.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return std::string(pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> access_key_in(std::string_view target) {
  std::optional<std::string> found;
  // Called only to visit the fields; the rebuilt target is thrown away. A key field without "="
  // counts as found, with an empty value.
  edit_query(target, [&](std::string_view field) -> std::optional<std::string> {
    if (!found && is_key_field(field)) {
      std::size_t equals = field.find('=');
      found = equals == std::string_view::npos ? std::string() : std::string(field.substr(equals + 1));
    }
    return std::nullopt;
  });
  return found;
}

std::string without_access_key(std::string_view target) {
  return edit_query(target, [](std::string_view field) -> std::optional<std::string> {
    // Empty fields go too, so "/?&access_key=ab" becomes "/".
    if (is_key_field(field) || field.empty()) return std::nullopt;
    return std::string(field);
  });
}

std::string redacted_target(std::string_view target) {
  return edit_query(target, [](std::string_view field) -> std::optional<std::string> {
    // Writes the plain name whatever the spelling was: "access%5Fkey=ab" becomes
    // "access_key=(hidden)".
    if (is_key_field(field)) return std::string(ACCESS_KEY_PARAM) + "=(hidden)";
    return std::string(field);
  });
}

}  // namespace tolvane::web
