// The state record: the only state shared between requests.
//
// At most one open project, one folder watcher, one slice, one build, one printer command and one
// preview cache; a new one replaces the old one in its field. POST routes run under `lock` (one
// process-wide, non-re-entrant mutex), so no two actions ever run at once. GET routes never take
// it: they read a field by copying its pointer (Slot::get), never a reference into the record, and
// whatever they then read of the object is immutable or guarded by that object's own mutex.
// Background jobs never take `lock` either.
#pragma once

#include <memory>
#include <mutex>

#include "web/status_messages.hpp"

namespace tolvane {
namespace project { class ProjectSession; }
namespace slicing {
class SliceJob;
class BuildJob;
}  // namespace slicing
}  // namespace tolvane

namespace tolvane::web {

// One field of the record: a shared pointer read and replaced under a small mutex of its own, so
// a reader holds the object alive for as long as it uses it, whatever replaces it meanwhile.
template <class T>
class Slot {
 public:
  std::shared_ptr<T> get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  // Puts `value` in and hands back what was there before.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard guard(mutex_);
    value_.swap(value);
    return value;
  }
  void set(std::shared_ptr<T> value) { exchange(std::move(value)); }
  void reset() { exchange(nullptr); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

struct State {
  std::mutex lock;  // held by every POST route, never re-entered
  // The status messages on their way from an action to its page; guarded by their own mutex.
  StatusMessages messages;
  Slot<project::ProjectSession> session;
  Slot<slicing::SliceJob> slice_job;
  // The new project being built from a model file; consumed when the page shows its end.
  Slot<slicing::BuildJob> build_job;
};

// The process-wide record, made on first use and never destroyed, so that threads still running
// at exit never see it torn down.
const std::shared_ptr<State>& process_state();

}  // namespace tolvane::web
