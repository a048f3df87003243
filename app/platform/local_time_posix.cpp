#include "platform/local_time.hpp"

#include <ctime>

namespace tolvane::platform {

std::string format_local_time(const char* format, std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[128];
  std::size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

}  // namespace tolvane::platform
