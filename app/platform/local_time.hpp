// The local clock as people read it.
#pragma once

#include <chrono>
#include <string>

namespace tolvane::platform {

// `when` in the local time zone, formatted with strftime's `format` in the "C" locale.
std::string format_local_time(const char* format,
                              std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// `when` as the wall-clock time of the local time zone, without the zone: what a person would read
// off the clock, for dates kept in files as local times.
std::chrono::local_seconds local_clock_time(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace tolvane::platform
