/*
 * Shows the page in a browser's app window and blocks until that browser process ends.
 * open_app_window looks for a browser and a display first, then makes the profile folder, writes
 * the launch page into it and starts the browser on that page. In this order nothing is written
 * when the browser or the display is missing, and the folder is closed to other accounts before
 * the address goes in. The failures it handles leave as WindowUnavailable, which open_window
 * answers by trying the web view.
 */
#include "shell/app_window.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/process.hpp"
#include "platform/safe_file_write.hpp"
#include "platform/user_folders.hpp"
#include "shell/window.hpp"
#include "stores/diagnostics_log.hpp"
#include "web/page_shell.hpp"
#include "web/url_encoding.hpp"

namespace tolvane::shell {
namespace {

bool is_executable_file(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  // The error code overload keeps an unreadable folder in the list from throwing; that candidate
  // simply does not count. Symbolic links are followed, so a link to a program does count.
  if (error || !std::filesystem::is_regular_file(status)) return false;
  using std::filesystem::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

// The port of "http://127.0.0.1:8462/...", or "" when the address names none.
std::string port_of(const std::string& url) {
  auto host = url.find("://");
  if (host == std::string::npos) return "";
  auto colon = url.find(':', host + 3);
  auto end = url.find('/', host + 3);
  if (colon == std::string::npos || (end != std::string::npos && colon > end)) return "";
  std::string port = url.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
  // The result becomes a folder name in app_window_profile, so nothing but digits may pass.
  for (char c : port)
    if (c < '0' || c > '9') return "";
  return port;
}

}  // namespace

std::optional<std::filesystem::path> find_app_mode_browser(std::string_view path_list) {
  // A browser named here is taken as it stands, without the checks made on the folder list; a
  // wrong path shows only when the start fails. An empty value counts as unset.
  if (const char* chosen = std::getenv("TOLVANE_APP_BROWSER"); chosen && *chosen) {
    if (std::string_view(chosen) == "none") return std::nullopt;
    return std::filesystem::path(chosen);
  }
  // Names are the outer loop, so the order of names outranks the order of folders: chromium in the
  // last folder wins over google-chrome in the first.
  for (const char* name : APP_MODE_BROWSERS) {
    for (size_t start = 0; start <= path_list.size();) {
      size_t end = path_list.find(':', start);
      if (end == std::string_view::npos) end = path_list.size();
      std::string_view folder = path_list.substr(start, end - start);
      // An empty entry means the current folder, which is no place to pick a browser from.
      if (!folder.empty() && folder.front() == '/') {
        auto candidate = std::filesystem::path(folder) / name;
        if (is_executable_file(candidate)) return candidate;
      }
      // After the last entry end is the list's size, so start moves past it and the loop ends.
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::string launch_page(const std::string& url) {
  // The script reads the address back from the link element, so it needs escaping for HTML only,
  // not for a JavaScript string as well. The refresh and the visible link serve a browser that
  // runs no scripts.
  const std::string address = web::esc(url);
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tolvane</title>\n"
         "<link rel=\"next\" href=\"" + address + "\">\n"
         "<script>location.replace(document.querySelector('link[rel=next]').href);</script>\n"
         "<noscript><meta http-equiv=\"refresh\" content=\"0; url=" + address + "\"></noscript>\n"
         "</head><body><p><a href=\"" + address + "\">Open Tolvane</a></p></body></html>\n";
}

std::vector<std::string> app_window_arguments(const std::filesystem::path& browser,
                                              const std::filesystem::path& launch_file,
                                              const std::filesystem::path& profile) {
  return {browser.string(),
          "--app=file://" + web::urlquote(launch_file.string()),
          "--user-data-dir=" + profile.string(),
          "--no-first-run",
          "--no-default-browser-check",
          "--password-store=basic",
          "--force-renderer-accessibility",
          "--window-size=" + std::to_string(WINDOW_WIDTH) + "," + std::to_string(WINDOW_HEIGHT)};
}

std::filesystem::path app_window_profile(const std::string& url) {
  std::string port = port_of(url);
  return platform::local_data_folder() / "tolvane" / "app-window" / (port.empty() ? "default" : port);
}

void open_app_window(const std::string& url) {
  const char* path = std::getenv("PATH");
  auto browser = find_app_mode_browser(path ? path : "/usr/bin:/bin");
  if (!browser) throw WindowUnavailable("no browser with an app mode is installed");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) throw WindowUnavailable("no display could be opened");

  const auto profile = app_window_profile(url);
  std::error_code error;
  std::filesystem::create_directories(profile, error);
  // This replaces the folder's mode, also when it was left by an earlier run; the parent folders
  // keep theirs.
  if (!error) std::filesystem::permissions(profile, std::filesystem::perms::owner_all, error);
  if (error) throw WindowUnavailable("the window's folder " + profile.string() + " could not be made: " + error.message());
  const auto launch_file = profile / "open.html";
  try {
    platform::write_own_file_safely(launch_file, launch_page(url));
  } catch (const std::system_error& failure) {
    throw WindowUnavailable("the window's first page could not be written: " + std::string(failure.what()));
  }

  platform::ProcessOptions options;
  options.arguments = app_window_arguments(*browser, launch_file, profile);
  const auto started = std::chrono::steady_clock::now();
  platform::ProcessResult result;
  try {
    // The wait lasts as long as the window is open, so the calling thread is held here.
    result = platform::ChildProcess::start(options)->wait();
  } catch (const platform::ProcessStartError& failure) {
    std::filesystem::remove(launch_file, error);
    throw WindowUnavailable(browser->string() + " could not be started: " + failure.what());
  }
  // The page holds the address with its access key, so it is removed once the browser has ended,
  // as it is after a failed start. A failure to remove it is ignored.
  std::filesystem::remove(launch_file, error);
  // Exit code 1 after 2 seconds is a failed start and throws; the same code after 10 minutes is
  // taken as a closed window, since opening another one then would surprise the user. Code 0 is a
  // normal end at any time.
  if (result.exit_code != 0 && std::chrono::steady_clock::now() - started < APP_WINDOW_FAILED_START)
    throw WindowUnavailable(browser->string() + " ended at once (exit code " + std::to_string(result.exit_code) + ")");
  stores::diagnostics::log("The app window of " + browser->string() + " ended (exit code " +
                           std::to_string(result.exit_code) + ")");
}

}  // namespace tolvane::shell
