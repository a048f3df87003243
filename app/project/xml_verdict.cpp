/*
 * Runs an XmlCheck over a text on a separate thread and holds the result for wait. check publishes
 * reason_ and decided_ under mutex_ and wakes the waiters; wait copies the reason, so it can be
 * called more than once. The destructor raises stop_ before it joins.
 */
#include "project/xml_verdict.hpp"

#include "platform/thread_name.hpp"
#include "project/xml_check.hpp"

namespace tolvane::project {
namespace {

// stop_ is looked at between pieces, so this size bounds how long the destructor waits.
constexpr std::size_t PIECE_BYTES = 1 << 20;

}  // namespace

XmlVerdict::XmlVerdict(std::string_view text) {
  try {
    thread_ = std::thread([this, text] { check(text); });
  } catch (const std::system_error&) {
    check(text);  // no thread to be had: the answer comes now instead
  }
}

XmlVerdict::~XmlVerdict() {
  stop_ = true;
  join();
}

void XmlVerdict::join() const {
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

void XmlVerdict::check(std::string_view text) {
  platform::name_this_thread("tolvane-xml-check");
  std::optional<std::string> reason;
  // An exception leaving a thread's function would end the program, so it becomes the reason
  // instead.
  try {
    XmlCheck check;
    for (std::size_t at = 0; at < text.size() && !stop_; at += PIECE_BYTES)
      if (!check.feed(text.substr(at, PIECE_BYTES))) break;
    // finish on a half-fed text would call it broken.
    reason = stop_ ? std::optional<std::string>("the check was stopped") : check.finish();
  } catch (const std::exception& error) {
    reason = error.what();
  }
  std::lock_guard lock(mutex_);
  reason_ = std::move(reason);
  decided_ = true;
  done_.notify_all();
}

std::optional<std::string> XmlVerdict::wait() const {
  std::optional<std::string> reason;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return decided_; });
    reason = reason_;
  }
  join();
  return reason;
}

}  // namespace tolvane::project
