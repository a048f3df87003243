// The program window as the app window of an installed Chromium-family browser: one window with
// the page and nothing else (no address bar, no tabs), which a screen reader hears as it hears the
// browser itself: page titles on landing, status messages, focus moves. The web view of
// window_gtk.cpp is the fallback when no such browser is installed, because WebKitGTK sends no
// accessibility event when a live region changes or a page finishes loading.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::shell {

// Program names of browsers with an app mode, the most likely on a Linux desktop first.
inline constexpr const char* APP_MODE_BROWSERS[] = {"chromium", "chromium-browser", "google-chrome",
                                                    "google-chrome-stable", "microsoft-edge", "brave-browser"};

// A browser that ends sooner than this after its start with a failure opened no window (no
// display, a broken installation); the web view is tried in its place.
inline constexpr std::chrono::seconds APP_WINDOW_FAILED_START{10};

// The browser the window uses: $TOLVANE_APP_BROWSER when it is set ("none" for no browser, so the
// web view is used), else the first of APP_MODE_BROWSERS that is an executable file in a folder
// of `path_list` (a ":"-separated list, as $PATH).
std::optional<std::filesystem::path> find_app_mode_browser(std::string_view path_list);

// The page the window opens first. It moves on to `url` at once and leaves no entry in the
// history. `url` carries the access key, and a browser's command line can be read by every account
// on the machine, so the address goes into this page, in a folder only the user can read.
std::string launch_page(const std::string& url);

// The browser's command line: an app window on `launch_file`, with a profile of its own in
// `profile` (never the user's browsing profile, whose running browser would take the window over
// and return at once), no first-run questions, no keyring prompt, and its pages exposed to
// screen readers even when the browser did not notice one running.
std::vector<std::string> app_window_arguments(const std::filesystem::path& browser,
                                              const std::filesystem::path& launch_file,
                                              const std::filesystem::path& profile);

// Where the window's profile is kept: one per port, so that two Tolvanes never share a browser.
std::filesystem::path app_window_profile(const std::string& url);

// Opens `url` in the app window and returns when the user has closed it. Throws WindowUnavailable
// when no browser was found, when there is no display, or when the browser failed to open a window.
void open_app_window(const std::string& url);

}  // namespace tolvane::shell
