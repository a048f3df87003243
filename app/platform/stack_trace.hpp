// What the platform can say about an exception in flight, for the diagnostics log.
#pragma once

#include <string>
#include <vector>

namespace tolvane::platform {

// The readable type name of the exception currently being handled (call inside a catch block),
// for example "std::runtime_error"; "unknown exception" outside one.
std::string current_exception_type_name();

// The calling thread's stack, innermost frame first, one readable line per frame. Frames
// of this function itself are left out, as are `skip` further frames.
std::vector<std::string> current_stack_trace(int skip = 0);

}  // namespace tolvane::platform
