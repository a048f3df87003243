/*
 * Puts one preset value into a project value: both sides are compared by shape, the preset as a
 * list of texts, and the project value keeps its own shape and length.
 */
#include "project/preset_values.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;

std::string as_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

Json as_text_list(const Json& value) {
  Json list = Json::array();
  if (value.is_array()) {
    for (const Json& item : value) list.push_back(as_text(item));
  } else {
    list.push_back(as_text(value));
  }
  return list;
}

}  // namespace

Json apply_preset_value(const Json& project_value, const Json& preset_value, std::optional<int> slot,
                        int filament_count) {
  Json preset = as_text_list(preset_value);
  if (preset.empty()) return project_value;
  const Json& first = preset.front();
  if (!project_value.is_array()) return first;
  const std::size_t length = project_value.size();
  if (!slot) {
    if (preset.size() == length) return preset;
    // A preset list of another length is not copied over; its first text fills every item.
    return Json(Json::array_t(length, first));
  }
  if (*slot < 0) return project_value;
  const std::size_t index = static_cast<std::size_t>(*slot);
  const std::size_t count = filament_count > 0 ? static_cast<std::size_t>(filament_count) : 0;
  Json result = project_value;
  if (length == count) {
    if (index < length) result[index] = first;
    return result;
  }
  // Several items per filament: with 3 filaments and 6 items k is 2, so slot 1 owns items 2 and 3.
  // A length that is no multiple of the count leaves the value unchanged.
  if (count > 0 && length % count == 0) {
    const std::size_t k = length / count;
    if (index >= count) return project_value;
    for (std::size_t i = 0; i < k; ++i) result[index * k + i] = preset.size() == k ? preset[i] : first;
  }
  return result;
}

}  // namespace tolvane::project
