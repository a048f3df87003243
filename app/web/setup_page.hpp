// The Settings page, which is also the one-minute first-run setup, and the check and save of its
// answers (which the setup wizard's folders step reuses).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stores/config_store.hpp"

namespace tolvane::web {

class Handler;
class TypedForm;

// `detected_exe`: what the active slicer's detection found; `configured`: the setup is complete;
// `exe_example`: the active slicer's example program path, when its texts give one; `paths`: the
// program path to offer for each supported slicer id. A refused post (`typed`) is drawn again with
// what the user typed ("slicer", "projects_dir", "slicer_exe") and each field's problem.
std::string render_setup(const stores::Config& config, const std::optional<std::string>& detected_exe,
                         std::span<const stores::config::SlicerEntry> slicers, bool configured,
                         const std::optional<std::string>& exe_example,
                         const std::map<std::string, std::string>& paths, const std::optional<std::string>& msg,
                         const TypedForm* typed = nullptr);

struct SetupProblem {
  std::string field;  // the form field it concerns: "slicer", "projects_dir" or "slicer_exe"
  std::string text;
};

struct SetupResult {
  std::vector<SetupProblem> problems;  // empty when saved
  std::string note;                    // a sentence for the user, or empty
};

// Checks the slicer, its program path and the projects folder from the posted form and saves them;
// with any problem nothing is saved. The program path is stored, never run.
SetupResult apply_setup(stores::Config& config, const Handler& form);

// GET /setup and POST /setup.
void get_setup(Handler& handler);
void post_setup(Handler& handler);

}  // namespace tolvane::web
