// Threads as the operating system sees them.
#pragma once

namespace tolvane::platform {

// Gives the calling thread a name that debuggers and process listings show.
void name_this_thread(const char* name);

}  // namespace tolvane::platform
