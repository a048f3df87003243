/*
 * Lays out plates on a grid and applies staged placement changes to the transforms of an object's
 * items. In a transform, numbers 0 to 8 are three rows that multiply a row vector, and 9 to 11 are
 * the x, y and z translation. Steps edit the items in place, so their order matters: a scale works
 * on the rows an earlier turn left behind. Scaling and orienting use the mesh when it is given,
 * while moving to another plate throws if the layout inputs it needs are absent.
 */
#include "project/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "project_error.hpp"

namespace tolvane::project {
namespace {

using geometry::Rows9;
using geometry::Transform12;
using Kind = StagedChange::Kind;

// The boxes of the mesh's vertices under two nine-number parts, taken in one pass over the
// vertices: applying a staged lie runs on every preview, so it reads the mesh once.
struct TwoBoxes {
  // Both boxes hold the minimum x, y and z at 0 to 2 and the maximum at 3 to 5, without any
  // translation.
  geometry::Box first;
  geometry::Box second;
};
std::optional<TwoBoxes> turned_boxes(const geometry::Mesh& mesh, const Rows9& a, const Rows9& b) {
  if (mesh.vertices.empty()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starting inside out lets the first vertex set both bounds. An empty mesh has to return
  // earlier, or these infinities would reach the translations.
  TwoBoxes boxes{{inf, inf, inf, -inf, -inf, -inf}, {inf, inf, inf, -inf, -inf, -inf}};
  auto widen = [](geometry::Box& box, const Rows9& m, const geometry::Vec3& v) {
    for (int axis = 0; axis < 3; ++axis) {
      const double p = v[0] * m[axis] + v[1] * m[3 + axis] + v[2] * m[6 + axis];
      box[axis] = std::min(box[axis], p);
      box[axis + 3] = std::max(box[axis + 3], p);
    }
  };
  for (const geometry::Vec3& vertex : mesh.vertices) {
    widen(boxes.first, a, vertex);
    widen(boxes.second, b, vertex);
  }
  return boxes;
}

void set_rows(Transform12& nums, const Rows9& rows) { std::copy(rows.begin(), rows.end(), nums.begin()); }

// Puts the first item's translation at (x, y) and moves the others by the same difference.
void place_first_at(std::vector<Transform12>& items, double x, double y) {
  if (items.empty()) return;
  // The differences are taken before the first item is overwritten. With items at x 10 and 25 and
  // a target of 100, dx is 90 and they end at 100 and 115. Height is not changed.
  const double dx = x - items.front()[9];
  const double dy = y - items.front()[10];
  items.front()[9] = x;
  items.front()[10] = y;
  for (std::size_t i = 1; i < items.size(); ++i) {
    items[i][9] += dx;
    items[i][10] += dy;
  }
}

double number_at(const nlohmann::ordered_json& pair, std::size_t index) {
  // A missing or non-numeric entry reads as 0, so a move with such a value goes to coordinate 0
  // instead of failing.
  if (!pair.is_array() || pair.size() <= index || !pair[index].is_number()) return 0;
  return pair[index].get<double>();
}

}  // namespace

std::optional<TransformFacts> transform_facts(std::span<const double> n) {
  if (n.size() < 9 || !std::all_of(n.begin(), n.begin() + 9, [](double v) { return std::isfinite(v); }))
    return std::nullopt;
  const double a = n[0], b = n[1], c = n[2], d = n[3], e = n[4], f = n[5], g = n[6], h = n[7], i = n[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  // The determinant is the volume factor, so its cube root is the scale along one axis: rows
  // doubled in every direction give 8, then 2, reported as 200 percent.
  const double scale = std::cbrt(std::fabs(det));
  const double tolerance = std::max(0.0001 * std::max(scale, 1e-9), 1e-9);
  TransformFacts facts;
  facts.scale_percent = scale * 100;
  // Mirroring makes the determinant negative and fails here. The four near-zero terms mean z does
  // not mix with x and y, and the height factor must match the cube root.
  facts.simple = det > 0 && std::fabs(c) < tolerance && std::fabs(f) < tolerance && std::fabs(g) < tolerance &&
                 std::fabs(h) < tolerance && std::fabs(i - scale) < tolerance;
  if (facts.simple) facts.z_rotation_degrees = std::atan2(b, a) * 180 / std::numbers::pi;
  return facts;
}

std::vector<PlannedPlate> plan_layout(const PlateGrid& grid, const std::vector<std::string>& plate_ids,
                                      const std::vector<int>& slots) {
  // An empty layout makes origin_in find nothing for every key.
  if (!grid.reliable) return {};
  std::vector<PlateKey> keys;
  for (const std::string& id : plate_ids) keys.push_back(PlateKey::existing(id));
  for (int slot : slots) keys.push_back(PlateKey::fresh(slot));
  std::vector<PlannedPlate> layout;
  // A lone plate sits at the origin whatever the stride, so this comes before the stride check.
  if (keys.size() <= 1) {
    for (PlateKey& key : keys) layout.push_back({std::move(key), {0, 0}});
    return layout;
  }
  if (grid.stride == 0) return {};
  // Fresh plates make the column count the rounded-up square root of the total, so existing plates
  // can shift too. Going from four plates in two columns to five gives three columns, and the
  // third plate moves from the second row to the end of the first.
  const std::size_t cols = slots.empty() ? static_cast<std::size_t>(std::max(1, grid.cols))
                                         : std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(
                                                                        std::sqrt(static_cast<double>(keys.size())))));
  // Rows run towards negative y: with three columns, index 4 lies one stride right and one stride
  // down.
  for (std::size_t index = 0; index < keys.size(); ++index)
    layout.push_back({std::move(keys[index]),
                      {static_cast<double>(index % cols) * grid.stride, -static_cast<double>(index / cols) * grid.stride}});
  return layout;
}

std::optional<PlateOrigin> origin_in(const std::vector<PlannedPlate>& layout, const PlateKey& key) {
  for (const PlannedPlate& plate : layout)
    if (plate.key == key) return plate.origin;
  return std::nullopt;
}

bool is_placement_kind(Kind kind) {
  // These are the kinds apply_placement_step acts on; keep both switches in step when adding one.
  switch (kind) {
    case Kind::move:
    case Kind::rotate:
    case Kind::scale:
    case Kind::orient:
    case Kind::replate:
    case Kind::replate_new: return true;
    default: return false;
  }
}

Rows9 rows_of(const Transform12& nums) {
  Rows9 rows;
  std::copy(nums.begin(), nums.begin() + 9, rows.begin());
  return rows;
}

std::optional<Rows9> turn_in_own_frame(const Rows9& n, const Rows9& q) {
  const double a = n[0], b = n[1], c = n[2], d = n[3], e = n[4], f = n[5], g = n[6], h = n[7], i = n[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // A singular matrix has no inverse, and the division below needs a nonzero determinant.
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const Rows9 inverse = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
  // When the orient step multiplies this result onto n, the inverse cancels and, up to rounding,
  // the product of n and q remains.
  return geometry::matmul9(geometry::matmul9(n, q), inverse);
}

std::optional<double> lowest_height(const geometry::Mesh& mesh, const Rows9& rows) {
  if (mesh.vertices.empty()) return std::nullopt;
  double lowest = std::numeric_limits<double>::infinity();
  // Only the third column contributes to height. The translation is not included, so callers add
  // number 11 themselves.
  for (const geometry::Vec3& v : mesh.vertices) lowest = std::min(lowest, v[0] * rows[2] + v[1] * rows[5] + v[2] * rows[8]);
  return lowest;
}

void apply_placement_step(std::vector<Transform12>& items, const StagedChange& change, const StepInputs& inputs) {
  switch (change.kind) {
    case Kind::move:
      place_first_at(items, number_at(change.new_value, 0), number_at(change.new_value, 1));
      return;
    case Kind::rotate: {
      const double radians = change.degrees * std::numbers::pi / 180;
      const double cs = std::cos(radians), sn = std::sin(radians);
      for (Transform12& nums : items) {
        // Each row's x and y turn together while its z and the item's translation stay, so an item
        // turns about its own origin. At 90 degrees the row (1, 0, 0) becomes (0, 1, 0).
        for (std::size_t row = 0; row < 9; row += 3) {
          const double x = nums[row], y = nums[row + 1];
          nums[row] = x * cs - y * sn;
          nums[row + 1] = x * sn + y * cs;
        }
      }
      return;
    }
    case Kind::scale:
      for (Transform12& nums : items) {
        // The lowest point stays at its height: the object grows from where it stands.
        std::optional<double> lowest = inputs.mesh ? lowest_height(*inputs.mesh, rows_of(nums)) : std::nullopt;
        // The lowest height had to be measured before this loop changes the rows.
        for (std::size_t k = 0; k < 9; ++k) nums[k] *= change.factor;
        // With the lowest point at -5, z at 5 and factor 2, z becomes 10 and the scaled lowest
        // point, now -10, still stands at 0. Without vertices to measure, new_z is used if
        // present; otherwise z stays.
        if (lowest)
          nums[11] = *lowest + nums[11] - change.factor * *lowest;
        else if (change.new_z)
          nums[11] = *change.new_z;
      }
      return;
    case Kind::orient:
      for (Transform12& nums : items) {
        const Rows9 before = rows_of(nums);
        const Rows9 after = geometry::matmul9(change.turn, before);
        set_rows(nums, after);
        // Without a mesh the turn is still applied, but the translation stays as it was.
        if (!inputs.mesh) continue;
        std::optional<TwoBoxes> boxes = turned_boxes(*inputs.mesh, before, after);
        if (!boxes) continue;
        const geometry::Box& old_box = boxes->first;
        const geometry::Box& new_box = boxes->second;
        // The footprint keeps its centre and the object rests exactly on the plate.
        nums[9] += (old_box[0] + old_box[3]) / 2 - (new_box[0] + new_box[3]) / 2;
        // Neither box includes the translation, so the difference of centres is the shift needed.
        // An old y range of 0 to 10 and a new one of 0 to 4 add 3, which keeps the centre in
        // place.
        nums[10] += (old_box[1] + old_box[4]) / 2 - (new_box[1] + new_box[4]) / 2;
        nums[11] = -new_box[2];
      }
      return;
    case Kind::replate:
      if (!inputs.target_origin || !inputs.plate_size)
        throw ProjectError(
            "The plate layout of this project could not be read reliably, so moving between plates is disabled for it.");
      // The first item's translation goes to the middle of the target plate and the others keep
      // their distances from it.
      place_first_at(items, inputs.target_origin->x + inputs.plate_size->width / 2,
                     inputs.target_origin->y + inputs.plate_size->depth / 2);
      return;
    case Kind::replate_new: {
      const char* unreadable =
          "The plate layout of this project could not be read reliably, so a new plate cannot be placed for it.";
      // The plate size is needed only when the change has no local position, since the centre is
      // then the fallback.
      if (!inputs.target_origin || (!change.local && !inputs.plate_size)) throw ProjectError(unreadable);
      const double x = change.local ? change.local->x : inputs.plate_size->width / 2;
      const double y = change.local ? change.local->y : inputs.plate_size->depth / 2;
      // The local position counts from the plate's origin, so the origin is added to reach the
      // coordinates the items use.
      place_first_at(items, inputs.target_origin->x + x, inputs.target_origin->y + y);
      return;
    }
    default:
      return;
  }
}

}  // namespace tolvane::project
