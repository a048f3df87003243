// The slicer's changed-settings bookkeeping ("different_settings_to_system"): for n project
// filaments, n + 2 sets of setting keys - slot 0 the print process, slots 1 to n the filaments,
// slot n + 1 the machine - listing what differs from each scope's system preset. The slicer trusts
// this list over the stored values, so a changed key missing from it is silently dropped when the
// project is opened there: every saved setting change registers its key here.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::project {

inline constexpr std::string_view CHANGED_SETTINGS_KEY = "different_settings_to_system";

class ChangedSettings {
 public:
  // The slots as the project holds them: each text split at ";" without empty names; anything
  // that is not a text is an empty set; padded or cut to n + 2.
  ChangedSettings(const nlohmann::ordered_json& value, int filament_count);

  // Registers a changed key: scope "machine" goes to the last slot, "filament" to the slot of each
  // filament whose values changed (every filament when that cannot be told), anything else to
  // slot 0. The bookkeeping key itself is never registered.
  void register_change(std::string_view key, std::string_view scope, const nlohmann::ordered_json& old_value,
                       const nlohmann::ordered_json& new_value);

  // The slots' keys, for a preset change that empties a slot.
  std::set<std::string>& slot(std::size_t index) { return slots_.at(index); }

  // The value to store: one text per slot, keys sorted and joined by ";".
  nlohmann::ordered_json to_json() const;

 private:
  int filament_count_;
  std::vector<std::set<std::string>> slots_;
};

// The filaments whose values differ between two per-filament lists (blocks of length / n each);
// every filament when the shapes do not allow telling or nothing differs.
std::vector<int> affected_filaments(const nlohmann::ordered_json& old_value, const nlohmann::ordered_json& new_value,
                                    int filament_count);

}  // namespace tolvane::project
