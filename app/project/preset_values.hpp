// How a chosen preset's values land in the project settings. Shared by the save, which writes
// them, and by the session's effective values, which show them before the save.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace tolvane::project {

// The project value after writing one preset value into it. `slot` is the filament slot of a
// filament preset (only its own items change), nothing for a process or machine preset;
// `filament_count` is the project's number of filaments. An empty preset list changes nothing.
nlohmann::ordered_json apply_preset_value(const nlohmann::ordered_json& project_value,
                                          const nlohmann::ordered_json& preset_value, std::optional<int> slot,
                                          int filament_count);

}  // namespace tolvane::project
