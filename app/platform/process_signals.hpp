// Ending the program from outside (Ctrl+C in a terminal, a service stop).
#pragma once

namespace tolvane::platform {

// Holds back the signals that ask the program to end (interrupt, terminate, hang-up), for this
// thread and every thread it starts later. Call before starting threads, then wait_for_end_request().
void hold_end_requests();

// Blocks until one of the held signals arrives.
void wait_for_end_request();

// Gives the calling thread a name that debuggers and process listings show.
void name_this_thread(const char* name);

}  // namespace tolvane::platform
