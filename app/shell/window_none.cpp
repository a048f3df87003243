// The window of a build without a window library: there is none, so the browser fallback runs.
#include "shell/console_prompt.hpp"
#include "shell/window.hpp"

namespace tolvane::shell {

void open_web_view_window(const std::string&) {
  throw WindowUnavailable("this build of Tolvane has no window library");
}

void message_box(const std::string& text, const std::string&) { console_message_box(text); }

}  // namespace tolvane::shell
