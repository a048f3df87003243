#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/process_locale.hpp"
#include "platform/termination.hpp"
#include "shell/program_start.hpp"
#include "shell/window.hpp"
#include "slicing/slice_job.hpp"

int main(int argc, char** argv) {
  tolvane::platform::use_the_users_locale_but_c_numbers();
  // A slicer engine Tolvane started is never left running when Tolvane ends.
  tolvane::platform::end_cleanly_on_signals([] { tolvane::slicing::kill_running_engines(); });
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tolvane::shell::Desktop desktop{tolvane::shell::open_window, tolvane::shell::message_box,
                                  tolvane::platform::open_in_browser};
  int code = tolvane::shell::main(arguments, desktop);
  // Request and job threads may still run; end the process without running static destructors
  // under them, as daemon threads would die with it.
  tolvane::slicing::kill_running_engines();
  std::fflush(nullptr);
  std::_Exit(code);
}
