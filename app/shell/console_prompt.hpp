// The message box of a machine without a display: the text on standard output and a line of
// standard input for OK.
#pragma once

#include <string>

namespace tolvane::shell {

void console_message_box(const std::string& text);

}  // namespace tolvane::shell
