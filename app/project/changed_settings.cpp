/*
 * Keeps one set of setting keys per slot, read from the project's stored list, added to as
 * settings change and written back. A filament change first passes through affected_filaments,
 * which turns differing list positions into filament numbers. Sets keep keys sorted and free of
 * repeats.
 */
#include "project/changed_settings.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;

std::set<std::string> split_keys(std::string_view text) {
  std::set<std::string> keys;
  while (true) {
    std::size_t semicolon = text.find(';');
    std::string_view key = text.substr(0, semicolon);
    if (!key.empty()) keys.emplace(key);
    // Leaving here matters: npos + 1 wraps to 0, so remove_prefix would strip nothing and the loop
    // would never end.
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return keys;
}

}  // namespace

ChangedSettings::ChangedSettings(const Json& value, int filament_count)
    : filament_count_(std::max(filament_count, 0)) {
  const std::size_t size = static_cast<std::size_t>(filament_count_) + 2;
  if (value.is_array()) {
    for (const Json& item : value) {
      if (slots_.size() == size) break;
      // A non-text item still takes up a slot, so the slots after it keep their positions.
      slots_.push_back(item.is_string() ? split_keys(item.get<std::string>()) : std::set<std::string>{});
    }
  }
  slots_.resize(size);
}

void ChangedSettings::register_change(std::string_view key, std::string_view scope, const Json& old_value,
                                      const Json& new_value) {
  if (key == CHANGED_SETTINGS_KEY) return;
  if (scope == "machine") {
    slots_.back().emplace(key);
  } else if (scope == "filament") {
    for (int filament : affected_filaments(old_value, new_value, filament_count_))
      slots_[static_cast<std::size_t>(1 + filament)].emplace(key);
  } else {
    slots_.front().emplace(key);
  }
}

Json ChangedSettings::to_json() const {
  Json list = Json::array();
  for (const std::set<std::string>& keys : slots_) {
    std::string joined;
    for (const std::string& key : keys) joined += (joined.empty() ? "" : ";") + key;
    list.push_back(joined);
  }
  return list;
}

std::vector<int> affected_filaments(const Json& old_value, const Json& new_value, int filament_count) {
  std::vector<int> affected;
  const std::size_t n = filament_count > 0 ? static_cast<std::size_t>(filament_count) : 0;
  if (old_value.is_array() && new_value.is_array() && old_value.size() == new_value.size() && n > 0 &&
      old_value.size() % n == 0) {
    // Each filament owns k consecutive values: with 2 filaments and 4 values k is 2, so index 3
    // belongs to filament 1. Two empty lists give k = 0, but the loop then never divides by it.
    const std::size_t k = old_value.size() / n;
    for (std::size_t i = 0; i < old_value.size(); ++i) {
      int filament = static_cast<int>(i / k);
      // Filament numbers only rise with i, so checking the last one is enough to avoid repeats.
      if (old_value[i] != new_value[i] && (affected.empty() || affected.back() != filament)) affected.push_back(filament);
    }
  }
  if (affected.empty())
    for (int filament = 0; filament < filament_count; ++filament) affected.push_back(filament);
  return affected;
}

}  // namespace tolvane::project
