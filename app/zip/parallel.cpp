/*
 * Threads draw task numbers from one shared counter, so whichever finishes early takes the next
 * one and no work is divided beforehand. The calling thread works beside the threads it starts and
 * joins them before it looks at what failed. Exceptions wait in a slot per task until then.
 */
#include "zip/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::zip {

std::size_t zip_worker_count() {
  // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
  // worker.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

void run_in_parallel(std::size_t count, std::size_t workers,
                     const std::function<void(std::size_t index, std::size_t worker)>& task) {
  // A count of 0 still gives one worker, so `workers - 1` below cannot wrap around.
  workers = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(count, 1));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Each task can write only its own slot, so the slots need no lock.
  std::vector<std::exception_ptr> errors(count);
  auto work = [&](std::size_t worker) {
    while (!failed.load(std::memory_order_relaxed)) {
      std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        task(index, worker);
      } catch (...) {
        errors[index] = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t worker = 1; worker < workers; ++worker) {
    try {
      threads.emplace_back(work, worker);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the work
    }
  }
  work(0);
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace tolvane::zip
