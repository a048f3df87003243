// What a browser posts for a form of a page, built from the page's markup by the rules browsers
// follow, so a server test can "press Apply" on a page exactly as it was drawn: text fields and
// hidden fields post their value, a ticked checkbox its value, a select its selected option (else
// the first), and a text area its content less the one line break right after the opening tag,
// every line break then sent as CR LF. Knows the markup Tolvane writes, not all of HTML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::testing {

// The urlencoded body the form whose action is `action` posts, or nothing when the page has no
// such form.
std::optional<std::string> posted_form(std::string_view page, std::string_view action);

}  // namespace tolvane::testing
