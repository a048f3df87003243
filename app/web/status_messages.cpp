/*
 * Holds messages in a queue ordered by age, each under a fresh random id, and hands one out when
 * its id comes back. One mutex guards the queue, so calls from different threads may overlap.
 */
#include "web/status_messages.hpp"

#include <algorithm>

#include "platform/secure_random.hpp"

namespace tolvane::web {
namespace {

// 96 random bits: an id another page cannot guess.
std::string new_id() {
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : platform::secure_random_bytes(12)) {
    // Each byte gives two digits, high half first, so 12 bytes make a 24-character id.
    id += hex[byte >> 4];
    id += hex[byte & 15];
  }
  return id;
}

}  // namespace

std::string StatusMessages::keep(std::string message) {
  std::string id = new_id();
  std::lock_guard lock(mutex_);
  // Makes room before adding, so the queue never grows past MAX_KEPT: a 65th message pushes out
  // the first.
  if (slots_.size() >= MAX_KEPT) slots_.pop_front();
  slots_.emplace_back(id, std::move(message));
  return id;
}

std::optional<std::string> StatusMessages::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) { return slot.first == id; });
  if (found == slots_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the slot.
  std::string message = std::move(found->second);
  slots_.erase(found);
  return message;
}

std::optional<std::string> StatusMessages::peek(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) { return slot.first == id; });
  if (found == slots_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tolvane::web
