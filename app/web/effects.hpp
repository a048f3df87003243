// What the routes do outside the server and the project: read the clock, open an address in the
// user's web browser. The real program uses the system's; tests put in their own, so that a test
// can hold the clock at a chosen day or check that a browser would have opened, without one
// appearing.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tolvane::web {

struct Effects {
  std::function<std::chrono::system_clock::time_point()> clock;
  std::function<void(const std::string& url)> open_url;
  // Shows a file in the file manager; false when that could not be done.
  std::function<bool(const std::string& file)> show_file;

  // The system clock and the user's default browser.
  static Effects real();
};

}  // namespace tolvane::web
