#include "platform/desktop.hpp"

#include <cstdlib>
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

}  // namespace tolvane::platform
