// A change the user has asked for but not yet saved. Editor pages stage changes on the open
// project; the Review page lists them; Save writes them all at once, in staging order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::project {

struct StagedChange {
  enum class Kind {
    setting,
    object_setting,
    extruder,
    filament_map,
    preset,
    move,
    rotate,
    scale,
    orient,
    replate,
    replate_new,
    copy,
    remove,
    add_model,
  };

  Kind kind = Kind::setting;
  // What the Review page shows.
  std::string label;
  // Before and after: a text, a list of texts or a pair of numbers, as the kind has it.
  nlohmann::ordered_json old_value;
  nlohmann::ordered_json new_value;
  // The editor page it was staged from ("/project/..."), or empty.
  std::string source;

  // The setting key (setting, object_setting).
  std::string key;
  // The object concerned (object_setting, extruder and the placement kinds).
  std::string objectid;
  // The plate concerned (filament_map).
  std::string plate_id;
  // A preset change: its scope ("process", "filament", "machine"), the preset's name, the filament
  // slot for a filament preset, and the preset's resolved values.
  std::string scope;
  std::string name;
  std::optional<int> filament_index;
  nlohmann::ordered_json values;
  // Set once the millimetres-or-percent question was answered for this setting.
  bool unit_confirmed = false;
};

using StagedChanges = std::vector<StagedChange>;

}  // namespace tolvane::project
