// How a project's plates tile the slicer's world: a grid of columns, plates one stride apart
// (the plate width and a quarter), rows running toward negative Y. The file does not say how many
// columns there are, so the count is measured from where the objects of each plate lie.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "project/project_facts.hpp"

namespace tolvane::project {

struct PlateGrid {
  double stride = 0;  // millimetres between plate corners
  int cols = 1;
  bool reliable = true;
  friend bool operator==(const PlateGrid&, const PlateGrid&) = default;
};

// A plate's front-left corner in world millimetres.
struct PlateOrigin {
  double x = 0;
  double y = 0;
  friend bool operator==(const PlateOrigin&, const PlateOrigin&) = default;
};

// Objects may lie this far outside their plate and still count as on it.
inline constexpr double PLATE_TOLERANCE_MM = 30;
// A column count fits when at least this share of the counted objects lies on its plates.
inline constexpr double RELIABLE_SHARE = 0.6;
inline constexpr int MAX_COLUMNS = 12;

// The grid that best explains where each plate's objects lie.
PlateGrid measure_plate_grid(const std::vector<Plate>& plates, const std::vector<ProjectObject>& objects,
                             const std::optional<PlateSize>& size);

// The corner of the plate at `index` (file order); nothing when the grid is unreliable or has no
// stride.
std::optional<PlateOrigin> plate_origin_at(const PlateGrid& grid, std::size_t index);

}  // namespace tolvane::project
