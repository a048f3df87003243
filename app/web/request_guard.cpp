/*
 * Decides from header values alone whether a request belongs to this server, and prepares such
 * values for the log. Host, Origin and Referer are compared as trimmed, lower-cased text with the
 * local names and port, so nothing is resolved or parsed as a number. The functions keep no state.
 */
#include "web/request_guard.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace tolvane::web {

using text::is_valid_utf8;
using text::strip_whitespace;
using text::to_valid_utf8;
namespace {

std::string trimmed_lower(const std::optional<std::string>& value) {
  return text::ascii_lower(value ? strip_whitespace(*value) : std::string());
}

}  // namespace

bool host_is_this_server(const std::optional<std::string>& host, int port) {
  std::string value = trimmed_lower(host);
  std::string name = value;
  std::string port_text = "80";
  // Splits at the last colon: "Localhost:8080" gives "localhost" and "8080". Without a colon the
  // port stays "80".
  if (std::size_t colon = value.rfind(':'); colon != std::string::npos) {
    name = value.substr(0, colon);
    port_text = value.substr(colon + 1);
  }
  bool local = std::find(LOCAL_HOSTS.begin(), LOCAL_HOSTS.end(), name) != LOCAL_HOSTS.end();
  return local && port_text == std::to_string(port);
}

std::array<std::string, 2> own_origins(int port) {
  return {"http://127.0.0.1:" + std::to_string(port), "http://localhost:" + std::to_string(port)};
}

bool post_is_from_own_page(const std::optional<std::string>& sec_fetch_site, const std::optional<std::string>& origin,
                            const std::optional<std::string>& referer, int port) {
  const auto own = own_origins(port);
  std::string site = trimmed_lower(sec_fetch_site);
  if (!site.empty() && site != "same-origin" && site != "none") return false;
  // A present Origin settles the answer, and Referer is not consulted.
  if (origin) {
    std::string value = trimmed_lower(origin);
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value == own[0] || value == own[1];
  }
  std::string from = trimmed_lower(referer);
  if (!from.empty()) {
    for (const std::string& mine : own) {
      if (from == mine || from.rfind(mine + "/", 0) == 0) return true;
    }
    return false;
  }
  return true;
}

std::string escaped_for_log(std::string_view text, char quote) {
  static const char hex[] = "0123456789abcdef";
  std::string escaped;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative and taken for control
  // characters below.
  for (unsigned char c : text) {
    if (c == '\\' || (quote && c == static_cast<unsigned char>(quote))) {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escaped += "\\x";
      // High half first: byte 0x1B gives "\x1b".
      escaped += hex[c >> 4];
      escaped += hex[c & 15];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

std::string quoted_for_log(const std::optional<std::string>& value) {
  if (!value) return "None";
  // A value holding both kinds of quote gets single quotes, and its own single quotes are escaped.
  char quote = value->find('\'') != std::string::npos && value->find('"') == std::string::npos ? '"' : '\'';
  return quote + escaped_for_log(*value, quote) + quote;
}

}  // namespace tolvane::web
