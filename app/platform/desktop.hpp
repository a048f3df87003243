// Handing things to the user's desktop: the web browser, the file manager.
#pragma once

#include <string>

namespace tolvane::platform {

// Opens `url` in the user's web browser without waiting for it: the commands of $BROWSER when it
// is set (a ":"-separated list, "%s" standing for the address, tried in order), else xdg-open.
// Returns false when no browser could be started.
bool open_in_browser(const std::string& url);

// Shows `file` in the user's file manager, selected where the file manager can select it (the
// desktop's "show items" call), else by opening its folder. Returns false when neither worked.
bool show_in_file_manager(const std::string& file);

}  // namespace tolvane::platform
