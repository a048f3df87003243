#include "project/plate_grid.hpp"

#include <gtest/gtest.h>

namespace tolvane::project {
namespace {

std::vector<Plate> plates_of(int count) {
  std::vector<Plate> plates;
  for (int i = 0; i < count; ++i) plates.push_back({.id = std::to_string(i + 1), .object_ids = {"o" + std::to_string(i + 1)}});
  return plates;
}

ProjectObject at(int plate, double x, double y) { return {.id = "o" + std::to_string(plate), .x = x, .y = y}; }

TEST(PlateGrid, ColumnsAreMeasuredFromWhereObjectsLie) {
  const PlateSize size{256, 256};
  struct Case {
    const char* what;
    std::vector<Plate> plates;
    std::vector<ProjectObject> objects;
    std::optional<PlateSize> size;
    PlateGrid grid;
  };
  const Case cases[] = {
      {"no plate size, two plates", plates_of(2), {at(1, 10, 10), at(2, 330, 10)}, std::nullopt, {0, 1, false}},
      {"no plate size, one plate", plates_of(1), {at(1, 10, 10)}, std::nullopt, {0, 1, true}},
      {"no plates", {}, {}, size, {320, 1, true}},
      {"an area too wide to lay out", plates_of(2), {}, PlateSize{1.5e308, 1}, {0, 1, false}},
      // 30 mm of tolerance on each side, bounds included: -30 and 286 still count.
      {"on the tolerance bounds", plates_of(2), {at(1, -30, 286), at(2, 320 + 286, -30)}, size, {320, 2, true}},
      {"just past the bounds", plates_of(2), {at(1, -30.01, 10), at(2, 320 + 286.01, 10)}, size, {320, 2, false}},
      // Three plates: the start value 2 puts plate 3 at Y -320; one column fits nothing better.
      {"second row", plates_of(3), {at(1, 100, 100), at(2, 420, 100), at(3, 100, -220)}, size, {320, 2, true}},
      {"a column of plates", plates_of(3), {at(1, 100, 100), at(2, 100, -220), at(3, 100, -540)}, size, {320, 1, true}},
      // Objects that are not placed are not counted; with none counted the grid is reliable.
      {"nothing counted", plates_of(3), {}, size, {320, 2, true}},
      // Three of five on their plates is exactly the share needed.
      {"three of five fit", plates_of(5),
       {at(1, 100, 100), at(2, 420, 100), at(3, 740, 100), at(4, 9000, 0), at(5, 9000, 0)}, size, {320, 3, true}},
      {"two of five fit", plates_of(5),
       {at(1, 100, 100), at(2, 420, 100), at(3, 9000, 0), at(4, 9000, 0), at(5, 9000, 0)}, size, {320, 3, false}},
  };
  for (const Case& c : cases) {
    PlateGrid grid = measure_plate_grid(c.plates, c.objects, c.size);
    EXPECT_EQ(grid.stride, c.grid.stride) << c.what;
    EXPECT_EQ(grid.cols, c.grid.cols) << c.what;
    EXPECT_EQ(grid.reliable, c.grid.reliable) << c.what;
  }
}

TEST(PlateGrid, OriginsFollowColumnsAndRowsTowardNegativeY) {
  const PlateGrid grid{320, 3, true};
  EXPECT_EQ(plate_origin_at(grid, 0), (PlateOrigin{0, 0}));
  EXPECT_EQ(plate_origin_at(grid, 2), (PlateOrigin{640, 0}));
  EXPECT_EQ(plate_origin_at(grid, 4), (PlateOrigin{320, -320}));
  EXPECT_EQ(plate_origin_at({320, 3, false}, 0), std::nullopt);
  EXPECT_EQ(plate_origin_at({0, 1, true}, 0), std::nullopt);
}

}  // namespace
}  // namespace tolvane::project
