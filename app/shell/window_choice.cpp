// Which window the program shows: the app window when it can be opened, else the web view.
#include "shell/app_window.hpp"
#include "shell/window.hpp"
#include "stores/diagnostics_log.hpp"

namespace tolvane::shell {

void open_window(const std::string& url) {
  try {
    open_app_window(url);
    return;
  } catch (const WindowUnavailable& unavailable) {
    stores::diagnostics::log(std::string("No app window (") + unavailable.what() + "); trying the web view");
  }
  open_web_view_window(url);
}

}  // namespace tolvane::shell
