// The readers behind the project session's facts. The input is a model text, a model settings text
// and a project settings text, separated by lines of "====".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "project/plate_grid.hpp"
#include "project/project_facts.hpp"
#include "project_error.hpp"
#include "text/fast_find.hpp"

namespace {

using namespace tolvane::project;
namespace geometry = tolvane::geometry;
using tolvane::fuzz::printable;

std::string_view next_part(std::string_view& rest) {
  std::size_t cut = rest.find("\n====\n");
  std::string_view part = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 6);
  return part;
}

void check_facts(std::string_view model, std::string_view model_settings, std::string_view settings_text) {
  (void)read_application(model);
  std::vector<BuildItem> items;
  try {
    items = read_build_items(model);
  } catch (const tolvane::ProjectError&) {
    return;
  }
  std::vector<ProjectObject> objects = read_objects(items, model_settings);
  FUZZ_CHECK(objects.size() <= items.size(), "more objects than build items");
  for (const ProjectObject& object : objects)
    FUZZ_CHECK(!object.name.empty() && (object.extruder.empty() ||
                                        object.extruder.find_first_not_of("0123456789") == std::string::npos),
               printable(object.extruder));
  (void)read_overrides(model_settings);
  std::vector<Plate> plates = read_plates(model_settings);
  nlohmann::ordered_json settings = nlohmann::ordered_json::parse(settings_text, nullptr, false);
  if (!settings.is_object()) settings = nlohmann::ordered_json::object();
  std::optional<PlateSize> size = read_plate_size(settings);
  if (size) FUZZ_CHECK(std::isfinite(size->width) && std::isfinite(size->depth), "a plate size that is not finite");
  // The keep-out corner is understood only inside the front-left quarter of the plate.
  const PlateSize plate = size.value_or(PlateSize{256, 256});
  if (std::optional<geometry::KeepOut> corner = read_keep_out(settings, plate))
    FUZZ_CHECK(corner->width > 0 && corner->depth > 0 && corner->width < plate.width / 2 &&
                   corner->depth < plate.depth / 2,
               "a keep-out corner outside the front-left quarter");
  FUZZ_CHECK(count_filaments(settings, plates) >= 1, "fewer than one filament");
  PlateGrid grid = measure_plate_grid(plates, objects, size);
  // The slicer's own layout starts from the square root of the plate count, so more than 144
  // plates may keep more columns than the ones tried.
  const int square = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(plates.size()))));
  FUZZ_CHECK(grid.cols >= 1 && grid.cols <= std::max(MAX_COLUMNS, square), "a column count out of range");
  for (std::size_t i = 0; i < plates.size(); ++i) {
    if (auto origin = plate_origin_at(grid, i))
      FUZZ_CHECK(std::isfinite(origin->x) && std::isfinite(origin->y), "an origin that is not finite");
  }
}

void check_fast_find(std::string_view text) {
  for (std::string_view needle : {"<item", "<i", "</plate>"})
    FUZZ_CHECK(tolvane::text::fast_find(text, needle) == text.find(needle), printable(needle));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  check_fast_find(rest);
  std::string_view model = next_part(rest);
  std::string_view model_settings = next_part(rest);
  check_facts(model, model_settings, rest);
  return 0;
}
