// The guard's readers of request headers and targets: the Host and own-page checks, the log
// quoting, the access cookie and the access key in an address.
//
// Input: one flags byte, then the values Host, Sec-Fetch-Site, Origin, Referer, Cookie and the
// request target, separated by NUL bytes. Flag bits 0-3 say whether Host, Sec-Fetch-Site, Origin
// and Referer are present at all; bit 4 picks port 80 instead of 47123. Every "KEY" in the Cookie
// value and the target becomes the server's access key, so that the key can be followed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "text/utf8.hpp"
#include "web/access_key.hpp"
#include "web/request_guard.hpp"

namespace {

using namespace tolvane::web;
using namespace tolvane::text;
using tolvane::fuzz::has_control_byte;
using tolvane::fuzz::printable;

const std::string KEY = "5f0c2a9be81d47c6a3b0e9d2f7c41a8b6e3d09f1c2b7a456";

std::string with_key(std::string text) {
  for (std::size_t at = 0; (at = text.find("KEY", at)) != std::string::npos; at += KEY.size()) text.replace(at, 3, KEY);
  return text;
}

// Trimmed and lower-cased, as the guard compares header values.
std::string normalized(const std::optional<std::string>& value) {
  std::string text = value ? strip_whitespace(*value) : std::string();
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

void check_host(const std::optional<std::string>& host, int port) {
  std::string value = normalized(host);
  std::string p = std::to_string(port);
  bool expected = value == "127.0.0.1:" + p || value == "localhost:" + p ||
                  (port == 80 && (value == "127.0.0.1" || value == "localhost"));
  FUZZ_CHECK(host_is_this_server(host, port) == expected, printable(host.value_or("(absent)")));
}

void check_own_page(const std::optional<std::string>& site, const std::optional<std::string>& origin,
                    const std::optional<std::string>& referer, int port) {
  if (!post_is_from_own_page(site, origin, referer, port)) return;
  const auto own = own_origins(port);
  std::string fetch_site = normalized(site);
  FUZZ_CHECK(fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none",
             "accepted a post with Sec-Fetch-Site " + printable(fetch_site));
  if (origin) {
    std::string value = normalized(origin);
    while (!value.empty() && value.back() == '/') value.pop_back();
    FUZZ_CHECK(value == own[0] || value == own[1], "accepted a post from origin " + printable(*origin));
    return;
  }
  std::string from = normalized(referer);
  if (from.empty()) return;
  bool own_page = false;
  for (const std::string& mine : own) own_page = own_page || from == mine || from.rfind(mine + "/", 0) == 0;
  FUZZ_CHECK(own_page, "accepted a post with Referer " + printable(from));
}

// Reads a quoted_for_log text back, so that two header values never give the same log text.
std::optional<std::string> unquoted(std::string_view logged) {
  if (logged.size() < 2 || logged.front() != logged.back() || (logged.front() != '\'' && logged.front() != '"'))
    return std::nullopt;
  char quote = logged.front();
  std::string_view inner = logged.substr(1, logged.size() - 2);
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::string text;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == quote) return std::nullopt;  // a bare quote inside would end the value early
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i >= inner.size()) return std::nullopt;
    switch (inner[i]) {
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x':
        if (i + 2 >= inner.size() || hex(inner[i + 1]) < 0 || hex(inner[i + 2]) < 0) return std::nullopt;
        text += static_cast<char>(hex(inner[i + 1]) * 16 + hex(inner[i + 2]));
        i += 2;
        break;
      default:
        if (inner[i] != '\\' && inner[i] != quote) return std::nullopt;
        text += inner[i];
    }
  }
  return text;
}

void check_log_quoting(const std::optional<std::string>& value) {
  std::string logged = quoted_for_log(value);
  FUZZ_CHECK(!has_control_byte(logged), printable(logged));
  if (!value) {
    FUZZ_CHECK(logged == "None", logged);
    return;
  }
  FUZZ_CHECK(unquoted(logged) == value, printable(*value) + " logged as " + printable(logged));
}

// The query fields of a target, as the guard splits them.
std::vector<std::string_view> query_fields(std::string_view target) {
  std::vector<std::string_view> fields;
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return fields;
  std::string_view query = target.substr(question + 1);
  while (true) {
    std::size_t end = query.find('&');
    fields.push_back(query.substr(0, end));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return fields;
}

bool is_key_field(std::string_view field) { return field.substr(0, field.find('=')) == "access_key"; }

void check_target(const std::string& target) {
  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  std::optional<std::string> offered = access_key_in(target);
  if (offered) {
    FUZZ_CHECK(offered->find('&') == std::string::npos, printable(*offered));
    FUZZ_CHECK(target.find("?access_key" + (offered->empty() ? "" : "=" + *offered)) != std::string::npos ||
                   target.find("&access_key" + (offered->empty() ? "" : "=" + *offered)) != std::string::npos,
               printable(target));
  }

  std::string without = without_access_key(target);
  FUZZ_CHECK(!access_key_in(without), printable(target) + " kept a key: " + printable(without));
  FUZZ_CHECK(without.substr(0, without.find('?')) == path, printable(without));
  for (std::string_view field : query_fields(without)) FUZZ_CHECK(!field.empty(), printable(without));

  std::string redacted = redacted_target(target);
  FUZZ_CHECK(redacted.substr(0, redacted.find('?')) == path, printable(redacted));
  for (std::string_view field : query_fields(redacted)) {
    if (is_key_field(field)) FUZZ_CHECK(field == "access_key=(hidden)", printable(target) + " logged as " + printable(redacted));
  }
  FUZZ_CHECK(!has_control_byte(escaped_for_log(redacted)), printable(redacted));
}

void check_cookie(const std::string& header, int port) {
  std::string name = AccessKey::cookie_name(port);
  std::optional<std::string> value = cookie_value(header, name);
  if (!value) return;
  FUZZ_CHECK(value->find(';') == std::string::npos, printable(*value));
  FUZZ_CHECK(header.find(name + "=" + *value) != std::string::npos, printable(header));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::array<std::string, 6> values;  // Host, Sec-Fetch-Site, Origin, Referer, Cookie, target
  for (std::size_t i = 0; i < values.size() && !input.empty(); ++i) {
    std::size_t end = input.find('\0');
    values[i] = std::string(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  auto header = [&](std::size_t i) {
    return flags & (1u << i) ? std::optional<std::string>(values[i]) : std::nullopt;
  };
  const int port = flags & 0x10 ? 80 : 47123;
  const std::string cookie = with_key(values[4]);
  const std::string target = with_key(values[5]);

  check_host(header(0), port);
  check_own_page(header(1), header(2), header(3), port);
  for (std::size_t i = 0; i < 4; ++i) check_log_quoting(header(i));
  // The raw input still holds its NUL bytes.
  check_log_quoting(std::string(reinterpret_cast<const char*>(data), size));
  check_cookie(cookie, port);
  check_target(target);
  return 0;
}
