/*
 * Both functions split a time point into local calendar fields with localtime_r, which fills the
 * caller's own struct, so threads share no buffer.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace tolvane::platform {

std::string format_local_time(const char* format, std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[128];
  // Returns 0 when the text does not fit, which gives an empty string.
  std::size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

std::chrono::local_seconds local_clock_time(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
  local_days day{year{parts.tm_year + 1900} / month{static_cast<unsigned>(parts.tm_mon + 1)} /
                 std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
  return day + hours{parts.tm_hour} + minutes{parts.tm_min} + std::chrono::seconds{parts.tm_sec};
}

}  // namespace tolvane::platform
