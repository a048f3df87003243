#include "project/plate_grid.hpp"

#include <cmath>
#include <map>

namespace tolvane::project {
namespace {

struct Counted {
  std::size_t plate_index;
  double x;
  double y;
};

// How many of the counted objects lie on their plate when the plates are laid out in `cols`
// columns.
int good_count(const std::vector<Counted>& counted, int cols, double stride, const PlateSize& size) {
  int good = 0;
  for (const Counted& object : counted) {
    double corner_x = static_cast<double>(object.plate_index % static_cast<std::size_t>(cols)) * stride;
    double corner_y = -static_cast<double>(object.plate_index / static_cast<std::size_t>(cols)) * stride;
    double local_x = object.x - corner_x;
    double local_y = object.y - corner_y;
    if (local_x >= -PLATE_TOLERANCE_MM && local_x <= size.width + PLATE_TOLERANCE_MM &&
        local_y >= -PLATE_TOLERANCE_MM && local_y <= size.depth + PLATE_TOLERANCE_MM)
      ++good;
  }
  return good;
}

}  // namespace

PlateGrid measure_plate_grid(const std::vector<Plate>& plates, const std::vector<ProjectObject>& objects,
                             const std::optional<PlateSize>& size) {
  const double stride = size ? size->width * 1.25 : 0;
  // A printable area too wide to lay out (a stride past the largest double) is no size at all.
  if (!size || !std::isfinite(stride)) return {0, 1, plates.size() <= 1};
  if (plates.size() <= 1) return {stride, 1, true};

  // An object placed more than once is judged by its first placement.
  std::map<std::string_view, const ProjectObject*> placed;
  for (const ProjectObject& object : objects) placed.emplace(object.id, &object);
  std::vector<Counted> counted;
  for (std::size_t index = 0; index < plates.size(); ++index) {
    for (const std::string& id : plates[index].object_ids) {
      auto found = placed.find(id);
      if (found != placed.end()) counted.push_back({index, found->second->x, found->second->y});
    }
  }

  int start = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(plates.size())))));
  int best_cols = start;
  int best = good_count(counted, start, stride, *size);
  // Ties keep the start value, then the smaller count: only a strictly better fit replaces it.
  for (int cols = 1; cols <= MAX_COLUMNS; ++cols) {
    if (cols == start) continue;
    int good = good_count(counted, cols, stride, *size);
    if (good > best) {
      best = good;
      best_cols = cols;
    }
  }
  bool reliable = counted.empty() || best >= RELIABLE_SHARE * static_cast<double>(counted.size());
  return {stride, best_cols, reliable};
}

std::optional<PlateOrigin> plate_origin_at(const PlateGrid& grid, std::size_t index) {
  if (!grid.reliable || grid.stride == 0 || grid.cols < 1) return std::nullopt;
  std::size_t cols = static_cast<std::size_t>(grid.cols);
  return PlateOrigin{static_cast<double>(index % cols) * grid.stride,
                     -static_cast<double>(index / cols) * grid.stride};
}

}  // namespace tolvane::project
