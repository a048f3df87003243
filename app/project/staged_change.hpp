// A change the user has asked for but not yet saved. Editor pages stage changes on the open
// project; the Review page lists them; Save writes them all at once, in staging order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/packing.hpp"
#include "geometry/transforms.hpp"

namespace tolvane::project {

// A plate a change puts something on: an existing plate by its id, or a plate the save will
// create, by its slot. Slots are ranked, not numbered: the save creates one plate per slot that
// some staged change refers to, in slot order, so discarding a change never leaves a gap.
struct PlateKey {
  std::string plate_id;     // an existing plate; empty for a new one
  std::optional<int> slot;  // a new plate
  static PlateKey existing(std::string id) { return {std::move(id), std::nullopt}; }
  static PlateKey fresh(int slot) { return {"", slot}; }
  bool is_new() const { return slot.has_value(); }
  friend bool operator==(const PlateKey&, const PlateKey&) = default;
};

// Where a copy or an imported object goes: its plate and its plate-local centre.
struct Placement {
  PlateKey plate;
  geometry::Spot centre;
};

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

  // rotate: degrees counter-clockwise seen from above, relative to the saved lie.
  double degrees = 0;
  // scale: the factor relative to the saved size, and the height of the item translation that
  // kept the lowest point where it was when staged (recomputed when applied).
  double factor = 1;
  std::optional<double> new_z;
  // orient: the turn in the object's own frame, applied before the nine numbers that precede it,
  // so that a later size or turn composes with it instead of undoing it; identity for a drop onto
  // the plate. Applied, the object keeps the centre of its footprint and rests on the plate.
  geometry::Rows9 turn = geometry::IDENTITY9;
  bool drop_only = false;
  // replate: the existing plate's id. replate_new: the new plate's slot and the plate-local
  // centre, or none for the plate's centre.
  std::string target;
  int slot = 0;
  std::optional<geometry::Spot> local;
  // copy, add_model: where each new object goes.
  std::vector<Placement> placements;
  // copy: how many, and their names in copy order (a change made without names names them after
  // the object). add_model: the names of the imported objects.
  int count = 0;
  std::vector<std::string> names;
  // copy: the object's footprint offset (from its item translation to the centre of its extent),
  // which every copy shares.
  geometry::Spot offset;
  // add_model: the import project the save copies from, the ids of its objects to copy, and each
  // one's footprint offset, in the same order as `names` and `placements`.
  std::string import_path;
  std::vector<std::string> source_ids;
  std::vector<geometry::Spot> offsets;
};

using StagedChanges = std::vector<StagedChange>;

}  // namespace tolvane::project
