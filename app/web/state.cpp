/*
 * Hands every caller the same State, built by the first call.
 */
#include "web/state.hpp"

namespace tolvane::web {

const std::shared_ptr<State>& process_state() {
  static const auto* record = new std::shared_ptr<State>(std::make_shared<State>());
  return *record;
}

}  // namespace tolvane::web
