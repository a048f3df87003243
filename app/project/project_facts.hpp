// The facts of a Bambu-format project as plain records, and the readers that take them out of the
// project's texts. Each reader is pure; the project session runs them once per load and keeps
// what they found.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/packing.hpp"

namespace tolvane::project {

// A placed object: one per recognised build item with a full transform.
struct ProjectObject {
  std::string id;
  std::string name;  // "(unnamed object)" when the model settings name none, or only a blank name
  // The item's translation: the position in world millimetres.
  double x = 0;
  double y = 0;
  double z = 0;
  // The 1-based project filament it prints with, or "" when its block names none.
  std::string extruder;
};

struct Plate {
  std::string id;  // "" when the block has no plater_id
  std::string name;
  bool locked = false;
  // The objects living on the plate, in block order.
  std::vector<std::string> object_ids;
  std::string print_sequence;
  std::string spiral_mode;
  // The plate's filament-to-nozzle map parts, when the block holds them.
  std::optional<std::string> filament_map_mode;
  std::optional<std::vector<std::string>> filament_maps;
};

// A plate's filament-to-nozzle map: its mode and one value per filament ("1" left, "2" right).
struct FilamentMap {
  std::string mode;
  std::vector<std::string> maps;
  friend bool operator==(const FilamentMap&, const FilamentMap&) = default;
};

struct PlateSize {
  double width = 0;
  double depth = 0;
  friend bool operator==(const PlateSize&, const PlateSize&) = default;
};

// An object's per-object setting overrides: key -> text, in file order.
using Overrides = nlohmann::ordered_json;

// One recognised build item: its object id and every number of its transform.
struct BuildItem {
  std::string object_id;
  std::vector<double> numbers;
};

inline constexpr std::string_view UNNAMED_OBJECT = "(unnamed object)";
inline constexpr std::string_view UNKNOWN_APPLICATION = "(unknown application)";

// The program that wrote the model: the Application metadata, or "OrcaSlicer-<version>" when the
// OrcaSlicer metadata holds a version, or "(unknown application)".
std::string read_application(std::string_view model_xml);

// Every recognised build item in file order. Throws ProjectError when a transform holds something
// that is not a number.
std::vector<BuildItem> read_build_items(std::string_view model_xml);

// The placed objects: one per item with at least twelve numbers, in build order, named and given
// their extruder from the model settings.
std::vector<ProjectObject> read_objects(const std::vector<BuildItem>& items, std::string_view ms_xml);

// Object id -> the per-object overrides of its model settings block (every head metadata pair but
// the name and extruder). A later block of the same id wins.
std::map<std::string, Overrides, std::less<>> read_overrides(std::string_view ms_xml);

// (object id, the object's own extruder) in file order: its first whole-number "extruder" metadata
// before its parts, wherever it stands among the other metadata; "" when it has none.
std::vector<std::pair<std::string, std::string>> read_object_extruders(std::string_view ms_xml);

// The plates of the model settings, in file order.
std::vector<Plate> read_plates(std::string_view ms_xml);

// The largest X and Y over the corners of `printable_area`; nothing when it is not a non-empty
// list of "<x>x<y>" texts.
std::optional<PlateSize> read_plate_size(const nlohmann::ordered_json& settings);

// The number of project filaments: the length of the first non-empty list among
// filament_settings_id, filament_type and filament_colour; else the first plate's map length;
// else 1.
// The front-left corner some printers keep for a cutter or wiper, from `bed_exclude_area`: the
// pair (largest X, largest Y) when every corner reads, the smallest X and Y are below 1, the
// largest above 0 and below half the plate's width and depth; otherwise nothing.
std::optional<geometry::KeepOut> read_keep_out(const nlohmann::ordered_json& settings, const PlateSize& plate);

int count_filaments(const nlohmann::ordered_json& settings, const std::vector<Plate>& plates);

// A setting's text: the string itself, or its JSON form for anything else; "" when missing.
std::string setting_text(const nlohmann::ordered_json& settings, std::string_view key);

}  // namespace tolvane::project
