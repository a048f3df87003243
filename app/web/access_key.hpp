// The access key that ties requests to the window Tolvane opened.
//
// Every start makes a fresh random key. The first address the program opens (its window, the
// browser fallback, or the address "--serve" prints) carries it once as the query parameter
// ACCESS_KEY_PARAM; the server trades it for a cookie (HttpOnly, SameSite=Strict) and redirects to
// the same page without the key. From then on every request but a static file must carry the
// cookie, so neither a website nor another program or account on this machine can drive Tolvane.
// The key itself never goes into the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::web {

inline constexpr std::string_view ACCESS_KEY_PARAM = "access_key";

class AccessKey {
 public:
  // A new key of 192 random bits from the system's secure source, as 48 hex digits.
  static AccessKey generate();
  explicit AccessKey(std::string value) : value_(std::move(value)) {}

  const std::string& value() const { return value_; }
  // Compares in time that does not depend on where the texts differ.
  bool matches(std::string_view candidate) const;

  // Cookies are shared by every port of a host, so each port has a cookie name of its own and two
  // copies of Tolvane on one machine do not overwrite each other's key.
  static std::string cookie_name(int port);
  std::string set_cookie_header(int port) const;
  // The address to open first: "http://127.0.0.1:{port}/?access_key={key}".
  std::string first_address(int port) const;

 private:
  std::string value_;
};

// The value of cookie `name` in a Cookie header, or nothing.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

// The raw value of the first ACCESS_KEY_PARAM in the target's query, or nothing.
std::optional<std::string> access_key_in(std::string_view target);

// The target with every ACCESS_KEY_PARAM field removed from its query (and the "?" when nothing
// is left), for the redirect after the key was traded for the cookie.
std::string without_access_key(std::string_view target);

// The target with the value of every ACCESS_KEY_PARAM field replaced by "(hidden)", so that a
// refused request carrying the key can be logged without it.
std::string redacted_target(std::string_view target);

}  // namespace tolvane::web
