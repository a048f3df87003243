// The jobs that may have a slicer engine running, so that no engine outlives Tolvane: slice jobs
// and build jobs join this one list, and the program's exit stops every engine on it.
#pragma once

#include <functional>
#include <memory>

namespace tolvane::slicing {

// Adds a job for as long as `owner` lives. `stop` cancels the job's engine; it is called only
// while `owner` is alive (the list holds it for the call), from any thread, and must do nothing
// harmful once the job has ended.
void join_running_engines(std::weak_ptr<const void> owner, std::function<void()> stop);

// Stops the engine of every job still on the list; for the program's exit (and its end signals).
void kill_running_engines();

}  // namespace tolvane::slicing
