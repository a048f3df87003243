#include "project/settings_catalog.hpp"

namespace tolvane::project {

std::string_view control_name(Control control) {
  switch (control) {
    case Control::checkbox: return "checkbox";
    case Control::number: return "number";
    case Control::text: return "text";
    case Control::select: return "select";
  }
  return "text";
}

std::string_view SettingsCatalog::label_for(std::string_view key) const {
  const CatalogEntry* entry = curated_entry(key);
  return entry ? entry->label : key;
}

ControlChoice SettingsCatalog::control_for(std::string_view key, std::string_view value) const {
  // Only exactly "0" and "1" are what a checkbox writes back; anything else ("true", "2", a list
  // per filament) would be rewritten by a checkbox, so it stays a text field.
  const bool boolean_text = value == "0" || value == "1";
  if (const CatalogEntry* entry = curated_entry(key)) {
    if (entry->control == Control::checkbox && !boolean_text) return {Control::text, {}};
    return {entry->control, entry->options};
  }
  if (boolean_text && known_bool_keys().contains(key)) return {Control::checkbox, {}};
  return {Control::text, {}};
}

std::optional<std::string_view> SettingsCatalog::tab_for(std::string_view key) const {
  for (const TabOverride& o : tab_overrides()) {
    if (o.key == key) return o.tab;
  }
  for (const TopicRule& rule : topic_rules()) {
    for (std::string_view fragment : rule.fragments) {
      if (key.find(fragment) != std::string_view::npos) return rule.tab;
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::project
