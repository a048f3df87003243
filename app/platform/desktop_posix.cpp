#include "platform/desktop.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/process.hpp"

namespace tolvane::platform {
namespace {

// One $BROWSER entry as an argument list: split at spaces, "%s" replaced by the address (or the
// address added at the end when there is none). No shell is involved.
std::vector<std::string> browser_command(const std::string& entry, const std::string& url) {
  std::vector<std::string> arguments;
  bool placed = false;
  std::istringstream words(entry);
  for (std::string word; words >> word;) {
    if (std::size_t at = word.find("%s"); at != std::string::npos) {
      word.replace(at, 2, url);
      placed = true;
    }
    arguments.push_back(word);
  }
  if (!arguments.empty() && !placed) arguments.push_back(url);
  return arguments;
}

// A file:// address of an absolute path: every byte but the unreserved ones and "/" as %XX, so
// the address holds no quote or space to upset the call's argument.
std::string file_uri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace

bool open_in_browser(const std::string& url) {
  std::vector<std::vector<std::string>> commands;
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    std::istringstream entries(browser);
    for (std::string entry; std::getline(entries, entry, ':');)
      if (auto command = browser_command(entry, url); !command.empty()) commands.push_back(command);
  }
  commands.push_back({"xdg-open", url});
  for (const auto& command : commands) {
    try {
      start_visible_program(command);
      return true;
    } catch (const ProcessStartError&) {
    }
  }
  return false;
}

bool show_in_file_manager(const std::string& file) {
  std::filesystem::path path = std::filesystem::absolute(file);
  // The file manager's own call selects the file; it answers within a second or not at all.
  ProcessOptions call;
  call.arguments = {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                    "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                    "['" + file_uri(path.string()) + "']", ""};
  call.time_limit = std::chrono::seconds(5);
  try {
    if (run_process(call).exit_code == 0) return true;
  } catch (const ProcessStartError&) {
  }
  try {
    start_visible_program({"xdg-open", path.parent_path().string()});
    return true;
  } catch (const ProcessStartError&) {
    return false;
  }
}

}  // namespace tolvane::platform
