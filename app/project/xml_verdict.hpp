// Whether a text is well-formed XML, found out on a thread of its own.
//
// Opening a project does not parse its model (the session scans it), yet every save verifies the
// written model as XML, which for a model of hundreds of megabytes takes seconds. So the check of
// the model as loaded starts when the project opens and runs on another core while the user reads
// the page; a save that writes those same bytes back then only has to confirm that they were
// written unchanged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tolvane::project {

class XmlVerdict {
 public:
  // Starts checking `text`, which must outlive the verdict.
  explicit XmlVerdict(std::string_view text);
  // Stops a check still running and waits for its thread.
  ~XmlVerdict();
  XmlVerdict(const XmlVerdict&) = delete;
  XmlVerdict& operator=(const XmlVerdict&) = delete;

  // Waits for the check: nothing when the text is well-formed, else the reader's reason.
  std::optional<std::string> wait() const;

 private:
  void join() const;

  void check(std::string_view text);

  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  bool decided_ = false;
  std::optional<std::string> reason_;
  std::atomic<bool> stop_ = false;
  // The first to find the check done joins its thread, so it does not linger until the load goes.
  mutable std::mutex join_mutex_;
  mutable std::thread thread_;
};

}  // namespace tolvane::project
