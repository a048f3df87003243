// The headers every answer carries so that no other page on this computer can use Tolvane's pages:
// a page on another local port that frames one (to make a click inside it do something) gets an
// empty frame, and the pages run only Tolvane's own script and style files.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace tolvane::web {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PROTECTION_HEADERS = {{
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "font-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    // The own-page check of a post reads the Referer when a browser sends no Origin.
    {"Referrer-Policy", "same-origin"},
}};

}  // namespace tolvane::web
