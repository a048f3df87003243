// Which programs are running on this machine.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::platform {

// True when a running process's program has this file name. Names compare without regard to
// letter case and without a ".exe" ending, so "BambuStudio.exe" finds "bambustudio". Both the
// program file (what /proc/PID/exe points at) and the first word of its command line count, since
// a program started through a launcher or an AppImage shows its own name only in the latter.
bool program_running(std::string_view program_name);

// The name as program_running compares it: the last path part, lower case, ".exe" removed.
std::string comparable_program_name(std::string_view name);

}  // namespace tolvane::platform
