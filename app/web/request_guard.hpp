// The checks that keep other websites and other programs on this machine from driving Tolvane.
//
// Three layers, all required:
// - the Host header must name this server (a DNS-rebinding page names another host);
// - a POST must come from one of this server's own pages (Sec-Fetch-Site, Origin, Referer);
// - every request except static files must carry the access cookie, which only the address that
//   Tolvane itself opened (or printed) can obtain: see AccessKey.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::web {

inline constexpr std::array<std::string_view, 2> LOCAL_HOSTS = {"127.0.0.1", "localhost"};

// The Host header (absent counts as empty), trimmed and lower-cased, names one of LOCAL_HOSTS
// with exactly this port; a header without ":" means port 80.
bool host_is_this_server(const std::optional<std::string>& host, int port);

// The two origins a browser writes for this server's pages, "http://127.0.0.1:{port}" and
// "http://localhost:{port}".
std::array<std::string, 2> own_origins(int port);

// The own-page check for a POST, from its Sec-Fetch-Site, Origin and Referer headers (absent
// headers are nothing; a present empty Origin still counts as present and is refused).
bool post_is_from_own_page(const std::optional<std::string>& sec_fetch_site, const std::optional<std::string>& origin,
                            const std::optional<std::string>& referer, int port);

// A header value as the refusal log line shows it: in single quotes (double quotes when the value
// holds a single quote and no double quote), backslashes and control characters escaped so that no
// header can forge a line of the log; an absent header is the bare word None.
std::string quoted_for_log(const std::optional<std::string>& value);

// `text` with backslashes and control characters escaped, as inside quoted_for_log, unquoted.
std::string escaped_for_log(std::string_view text, char quote = '\0');

}  // namespace tolvane::web
