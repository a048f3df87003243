#include "shell/console_prompt.hpp"

#include <cstdio>
#include <iostream>

namespace tolvane::shell {

void console_message_box(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs("\nPress Enter to close Tolvane. ", stdout);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);  // the end of input counts as Enter
}

}  // namespace tolvane::shell
