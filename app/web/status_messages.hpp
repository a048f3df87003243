// The status messages between an action and the page its redirect leads to. A message stays on the
// server in a one-time slot; the address carries only the slot's random id ("?msg=<id>"). So a
// message of any length fits in an address (a "Problem:" sentence quoting a 9 KB paste would make
// one the HTTP library refuses), and no other page of the site can have its own words spoken in
// Tolvane's status region: an id that names no slot shows no message.
//
// Slots are kept under the record's own mutex: actions keep them under the state lock, pages take
// them without it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::web {

class StatusMessages {
 public:
  // Redirects whose page never came (a closed window) leave their slots; past this many, the
  // oldest go.
  static constexpr std::size_t MAX_KEPT = 64;

  // Keeps `message` and returns the id to put in the address.
  std::string keep(std::string message);
  // The message of `id`, once: taking it frees the slot.
  std::optional<std::string> take(std::string_view id);
  // The message of `id`, leaving it in its slot (for tests, which read a redirect's message
  // before they open its page).
  std::optional<std::string> peek(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> slots_;  // (id, message), oldest first
};

}  // namespace tolvane::web
