// What a refused action says: the ProjectError's words, or "(no refusal)" when the action went
// through, so a table of refusals compares texts and a missed refusal reads plainly.
#pragma once

#include <functional>
#include <string>

#include "project_error.hpp"

namespace tolvane::testing {

inline std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const ProjectError& error) {
    return error.what();
  }
  return "(no refusal)";
}

}  // namespace tolvane::testing
