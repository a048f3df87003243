// Placement arithmetic: what a transform says about an object's size and turn, where plates lie
// once staged changes add some, and the one step that turns a staged placement change into new
// transform numbers. The pages preview with the same step the save writes with, so what a user
// hears an object will be is exactly what the file gets.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/transforms.hpp"
#include "project/plate_grid.hpp"
#include "project/project_facts.hpp"
#include "project/staged_change.hpp"

namespace tolvane::project {

// What the nine-number part of a transform says. Nothing when it holds fewer than nine finite
// numbers or does not keep a volume (determinant 0): such a size cannot be read.
struct TransformFacts {
  double scale_percent = 100;
  // The turn about the vertical axis, when the lie is simple (such a turn and a uniform scale).
  std::optional<double> z_rotation_degrees;
  bool simple = false;
};
std::optional<TransformFacts> transform_facts(std::span<const double> numbers);

// One plate of the planned layout and its front-left corner.
struct PlannedPlate {
  PlateKey key;
  PlateOrigin origin;
};
// The plates as the save will leave them: the existing ones in file order, then one per new-plate
// slot in ascending order, laid out on the saved grid, which widens (to the ceiling of the square
// root of the plate count) when new plates are added. Empty when the grid is unreliable or has no
// stride.
std::vector<PlannedPlate> plan_layout(const PlateGrid& grid, const std::vector<std::string>& plate_ids,
                                      const std::vector<int>& slots);
// The planned corner of `key`, or nothing.
std::optional<PlateOrigin> origin_in(const std::vector<PlannedPlate>& layout, const PlateKey& key);

// What one step needs besides the numbers: the object's mesh in its own coordinates (for keeping
// its lowest point and its footprint), and for plate moves the target plate's planned corner and
// the plate size.
struct StepInputs {
  const geometry::Mesh* mesh = nullptr;
  std::optional<PlateOrigin> target_origin;
  std::optional<PlateSize> plate_size;
};

// Applies one staged placement change (move, rotate, scale, orient, replate, replate_new) to the
// transforms of all the items that place one object, the first item leading: a move or plate move
// puts the first item there and shifts the others by the same difference; a turn, size or lie
// acts on each item about its own origin. Throws ProjectError for a plate move without a planned
// corner or plate size.
void apply_placement_step(std::vector<geometry::Transform12>& items, const StagedChange& change,
                          const StepInputs& inputs);

// Whether `kind` is one of the six placement kinds that the step applies.
bool is_placement_kind(StagedChange::Kind kind);

// The lowest height of the mesh under the nine-number part (translation left out); nothing for an
// empty mesh.
std::optional<double> lowest_height(const geometry::Mesh& mesh, const geometry::Rows9& rows);
// The turn `q` (taken after the nine numbers `n`, in world axes) moved into the object's own frame:
// n q n^-1, which taken before `n` gives the same lie and survives a later change of size. Nothing
// when `n` keeps no volume.
std::optional<geometry::Rows9> turn_in_own_frame(const geometry::Rows9& n, const geometry::Rows9& q);
// The nine-number part of a transform.
geometry::Rows9 rows_of(const geometry::Transform12& nums);

}  // namespace tolvane::project
