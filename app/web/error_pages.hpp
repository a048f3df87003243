// The pages that answer a request that went wrong or was turned away.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::web {

// A ProjectError shown to the user: its message and a way home. Status 200.
std::string problem_page(std::string_view message);

// A bug: says what Tolvane was doing ("showing a page", "carrying out that action"), that the
// project on disk is unchanged, and where the details are. Status 500.
std::string unexpected_problem_page(std::string_view activity);

// A request that did not come from Tolvane's own window. Status 403.
std::string refusal_page();

// A request body larger than Tolvane accepts. Status 413.
std::string too_large_page();

// A request refused before anything of it was carried out, by its status: the address over 8 KB,
// headers too large, a head that came too slowly, a connection past the cap, a request that is
// not HTTP or whose length is not a number.
std::string request_refused_page(int status);
// The same in a few words, for the diagnostics log.
std::string request_refused_reason(int status);

}  // namespace tolvane::web
