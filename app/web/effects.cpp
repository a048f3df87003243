/*
 * Ties each hook to the real system; opening an address reports nothing back, showing a file
 * returns whether it worked.
 */
#include "web/effects.hpp"

#include "platform/desktop.hpp"

namespace tolvane::web {

Effects Effects::real() {
  return {[] { return std::chrono::system_clock::now(); },
          [](const std::string& url) { platform::open_in_browser(url); },
          [](const std::string& file) { return platform::show_in_file_manager(file); }};
}

}  // namespace tolvane::web
