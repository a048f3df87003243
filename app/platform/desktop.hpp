// Handing things to the user's desktop: the web browser.
#pragma once

#include <string>

namespace tolvane::platform {

// Opens `url` in the user's web browser without waiting for it: the commands of $BROWSER when it
// is set (a ":"-separated list, "%s" standing for the address, tried in order), else xdg-open.
// Returns false when no browser could be started.
bool open_in_browser(const std::string& url);

}  // namespace tolvane::platform
