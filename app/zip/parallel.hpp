// Sharing independent per-entry work (inflating, deflating) among the machine's cores. Internal to
// the ZIP container.
#pragma once

#include <cstddef>
#include <functional>

namespace tolvane::zip {

// How many threads per-entry work may use: the machine's cores, at most four (beyond that the
// work is bound by memory, not by the cores).
std::size_t zip_worker_count();

// Runs task(index, worker) for every index in [0, count), on up to `workers` threads of which the
// caller's is one; `worker` (below `workers`) tells which thread runs the task, so that each can
// keep its own scratch state. Indexes are handed out in increasing order. After a task throws, no
// new task starts, and the exception of the lowest failed index is rethrown once all have stopped.
void run_in_parallel(std::size_t count, std::size_t workers,
                     const std::function<void(std::size_t index, std::size_t worker)>& task);

}  // namespace tolvane::zip
