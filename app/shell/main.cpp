#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "shell/program_start.hpp"
#include "shell/window.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tolvane::shell::Desktop desktop{tolvane::shell::open_window, tolvane::shell::message_box,
                                  tolvane::platform::open_in_browser};
  int code = tolvane::shell::main(arguments, desktop);
  // Request and job threads may still run; end the process without running static destructors
  // under them, as daemon threads would die with it.
  std::fflush(nullptr);
  std::_Exit(code);
}
