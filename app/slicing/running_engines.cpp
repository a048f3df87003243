#include "slicing/running_engines.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace tolvane::slicing {
namespace {

struct Entry {
  std::weak_ptr<const void> owner;
  std::function<void()> stop;
};

std::mutex& list_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}

}  // namespace

void join_running_engines(std::weak_ptr<const void> owner, std::function<void()> stop) {
  std::lock_guard lock(list_mutex());
  std::erase_if(entries(), [](const Entry& entry) { return entry.owner.expired(); });
  entries().push_back({std::move(owner), std::move(stop)});
}

void kill_running_engines() {
  // Each stop runs outside the list's lock: a job may be joining the list meanwhile.
  std::vector<std::pair<std::shared_ptr<const void>, std::function<void()>>> alive;
  {
    std::lock_guard lock(list_mutex());
    for (const Entry& entry : entries())
      if (std::shared_ptr<const void> owner = entry.owner.lock()) alive.emplace_back(std::move(owner), entry.stop);
  }
  for (const auto& job : alive) {
    try {
      job.second();
    } catch (...) {
      // The exit goes on to stop the others.
    }
  }
}

}  // namespace tolvane::slicing
