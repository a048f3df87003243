// A resolved PrusaSlicer preset in the form a project's settings hold. The library keeps values as
// the bundle spells them (quotes and escapes included), the same spelling a project's settings
// text uses; reading them as a project's raw text is what keeps a list from being quoted twice
// when the preset's values are written into a project.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "project/preset_library.hpp"
#include "prusa/config_text.hpp"

namespace tolvane::prusa {

// Every key of `resolved` with its value read as split_value reads a project's raw text, in the
// preset's key order. A value that is not text (no PrusaSlicer library gives one) is left out.
std::vector<std::pair<std::string, SettingValue>> project_values(const project::ResolvedPreset& resolved);

}  // namespace tolvane::prusa
