/*
 * Turns a resolved preset into a list of key and value pairs, with split_value reading each text
 * value under its key.
 */
#include "prusa/project_values.hpp"

namespace tolvane::prusa {

std::vector<std::pair<std::string, SettingValue>> project_values(const project::ResolvedPreset& resolved) {
  std::vector<std::pair<std::string, SettingValue>> values;
  for (const auto& [key, value] : resolved.items()) {
    if (!value.is_string()) continue;
    values.emplace_back(key, split_value(key, value.get_ref<const std::string&>()));
  }
  return values;
}

}  // namespace tolvane::prusa
