// The program window and the message box: what the user sees of Tolvane besides its pages.
//
// The window is an installed Chromium-family browser's app window (app_window.hpp), which screen
// readers hear well; without one, a web view: window_gtk.cpp (GTK 3 and WebKitGTK, built when the
// machine has them) or window_none.cpp (no window library: the web view always fails, so the
// browser fallback runs). window_choice.cpp picks. Everything else reaches the window through
// shell::Desktop, so the tests can put doubles in its place.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvane::shell {

inline constexpr const char* WINDOW_TITLE = "Tolvane";
inline constexpr int WINDOW_WIDTH = 1200, WINDOW_HEIGHT = 820;
inline constexpr int MIN_WIDTH = 480, MIN_HEIGHT = 360;

// No window could be made (no display, no window library).
class WindowUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the program window on `url` and returns when the user has closed it: the app window when
// a browser for it is installed and opens, else the web view. Throws when no window can be made.
void open_window(const std::string& url);

// The web view window alone; throws WindowUnavailable when it cannot be made.
void open_web_view_window(const std::string& url);

// A message with an OK button that blocks until it is pressed. Without a display the text goes to
// standard output followed by "Press Enter to close Tolvane. ", and a line (or the end) of
// standard input stands for OK.
void message_box(const std::string& text, const std::string& title);

}  // namespace tolvane::shell
