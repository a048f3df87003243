// Ending the program when the system asks it to (Ctrl+C in a terminal, a shutdown, kill): by
// default such a signal ends the process on the spot, which would leave a slicer engine that
// Tolvane started running on in its own process group.
#pragma once

#include <functional>

namespace tolvane::platform {

// From now on an interrupt, termination or hang-up signal runs `before_exit` on a thread of its
// own and then ends the process with 128 + the signal number. Call it first thing in main, before
// any other thread starts, so that every thread leaves those signals to that one.
void end_cleanly_on_signals(std::function<void()> before_exit);

}  // namespace tolvane::platform
