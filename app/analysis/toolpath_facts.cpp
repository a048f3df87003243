/*
 * Turns a parsed toolpath into ordered JSON. One pass over the layers in facts adds up lengths and
 * gathers heights while layer_facts builds the entry for each layer; both send their lengths per
 * kind through feature_list and their measurements through round_to, which prints a number with
 * fixed and reads the text back. Totals are summed from the unrounded layer values, so they can
 * differ in the last place from a sum of the rounded layer figures.
 */
#include "analysis/toolpath_facts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace tolvane::analysis {

namespace {

using Json = nlohmann::ordered_json;

// `text` of `value` with `decimals` places, in the "C" locale whatever the process's locale.
std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so 400 characters also hold a sign, the
  // point and the few decimals asked for here.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(text, end);
}

// Kind rows with their lengths, longest first; equal lengths keep their order.
Json feature_list(std::vector<std::pair<std::uint8_t, double>> lengths) {
  std::stable_sort(lengths.begin(), lengths.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json list = Json::array();
  for (const auto& [kind, mm] : lengths)
    list.push_back(Json{{"kind", KINDS[kind].key}, {"name", KINDS[kind].name}, {"mm", round_to(mm, 1)}});
  return list;
}

}  // namespace

double round_to(double value, int decimals) {
  // JSON has no form for NaN or infinity, so both become 0.
  if (!std::isfinite(value)) return 0;
  // Going through text rounds the exact stored value: 2.675 is stored just below itself and gives
  // 2.67 at 2 places, where multiplying by 100 first could tip it up.
  std::string text = fixed(value, decimals);
  double rounded = 0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded == 0 ? 0.0 : rounded;  // never "-0.0"
}

Json layer_facts(const Toolpath& toolpath, std::size_t index) {
  // at() throws std::out_of_range for an index past the last layer.
  const Layer& layer = toolpath.layers.at(index);
  // Stays null unless both times are known. With a total of 90 minutes and 60 remaining the layer
  // starts at 30; a remaining time above the total gives 0, not a negative start.
  Json start = nullptr;
  if (toolpath.total_min && layer.remaining_min)
    start = std::max<std::int64_t>(0, *toolpath.total_min - *layer.remaining_min);
  return Json{
      {"number", index + 1},
      {"z", round_to(layer.z, 3)},
      {"height", round_to(layer.height.value_or(0.0), 3)},
      {"segments", layer.segments()},
      {"extrusion_mm", round_to(layer.extrusion_mm, 1)},
      {"travel_mm", round_to(layer.travel_mm, 1)},
      {"features", feature_list(layer.ext_by_kind)},
      {"start_min", start},
  };
}

Json facts(const Toolpath& toolpath, std::optional<std::pair<double, double>> plate_size) {
  Json kinds = Json::array();
  for (const KindRow& row : KINDS) kinds.push_back(Json{{"kind", row.key}, {"name", row.name}, {"colour", row.colour}});

  // Heights are rounded before they go in, so 0.2 and 0.2000001 count as one height; the set also
  // lists them in ascending order. A layer without a height counts as 0.
  std::set<double> heights;
  double extrusion = 0, travel = 0;
  std::size_t segments = 0;
  std::vector<std::pair<std::uint8_t, double>> totals;
  // Maps a kind row to its place in totals, -1 until the kind is met. If kind 4 comes first and
  // kind 1 next, slot[4] is 0 and slot[1] is 1, and feature_list keeps that order for equal
  // lengths.
  std::array<int, KINDS.size()> slot;
  slot.fill(-1);
  Json layers = Json::array();
  for (std::size_t i = 0; i < toolpath.layers.size(); ++i) {
    const Layer& layer = toolpath.layers[i];
    heights.insert(round_to(layer.height.value_or(0.0), 3));
    extrusion += layer.extrusion_mm;
    travel += layer.travel_mm;
    segments += layer.segments();
    for (const auto& [kind, mm] : layer.ext_by_kind) {
      if (slot[kind] < 0) {
        slot[kind] = static_cast<int>(totals.size());
        totals.emplace_back(kind, 0.0);
      }
      totals[static_cast<std::size_t>(slot[kind])].second += mm;
    }
    layers.push_back(layer_facts(toolpath, i));
  }
  Json bbox = nullptr;
  if (toolpath.bbox) {
    bbox = Json::array();
    for (double v : *toolpath.bbox) bbox.push_back(round_to(v, 2));
  }
  Json plate = nullptr;
  if (plate_size) plate = Json::array({plate_size->first, plate_size->second});
  // Guards front() and back() below, which are undefined on an empty vector.
  const bool any = !toolpath.layers.empty();
  return Json{
      {"kinds", std::move(kinds)},
      {"layer_count", toolpath.layers.size()},
      {"top_z", any ? round_to(toolpath.layers.back().z, 3) : 0.0},
      {"layer_heights", Json(std::vector<double>(heights.begin(), heights.end()))},
      {"first_layer_height", any ? round_to(toolpath.layers.front().height.value_or(0.0), 3) : 0.0},
      {"total_min", toolpath.total_min ? Json(*toolpath.total_min) : Json(nullptr)},
      {"segments", segments},
      {"extrusion_mm", round_to(extrusion, 1)},
      {"travel_mm", round_to(travel, 1)},
      {"totals", feature_list(std::move(totals))},
      {"bbox", std::move(bbox)},
      {"plate_size", std::move(plate)},
      {"layers", std::move(layers)},
  };
}

std::string friendly_mm(double mm) {
  if (!std::isfinite(mm)) return "0 mm";
  // The unit is chosen from the unrounded length: 1234 gives "1.2 m" and 999.4 gives "999 mm".
  if (mm >= 1000) return fixed(mm / 1000, 1) + " m";
  return fixed(mm, 0) + " mm";
}

}  // namespace tolvane::analysis
