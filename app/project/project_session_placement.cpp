// Placement staging: moving, turning, sizing and laying down single objects, and moving them to
// other or new plates. Every preview and the save go through effective_items, so what a page says
// an object will be is what the save writes.
#include <algorithm>
#include <cmath>
#include <set>

#include "geometry/orientation.hpp"
#include "project/object_ops.hpp"
#include "project/project_text.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

using geometry::Transform12;
using Kind = StagedChange::Kind;
using Json = nlohmann::ordered_json;

// Throws when the id is unknown, so callers can use the result without a check. The reference
// points into the project passed in, which has to outlive it.
const ProjectObject& object_in(const LoadedProject& project, std::string_view objectid) {
  for (const ProjectObject& object : project.objects)
    if (object.id == objectid) return object;
  throw ProjectError("No object with id " + std::string(objectid) + ".");
}

// The saved transforms of the object's items that hold all twelve numbers, in file order.
std::vector<Transform12> saved_items(const LoadedProject& project, std::string_view objectid) {
  std::vector<Transform12> items;
  for (const BuildItem& item : project.items) {
    // An item with fewer than twelve numbers is passed over, so a position in the result need not
    // be the item's position in the file. Numbers after the twelfth are ignored.
    if (item.object_id != objectid || item.numbers.size() < 12) continue;
    Transform12 nums;
    std::copy(item.numbers.begin(), item.numbers.begin() + 12, nums.begin());
    items.push_back(nums);
  }
  return items;
}

// Gathers the new-plate slots that staged changes point at: plate moves to a new plate, and
// placements of copies and imports that name a slot. The set makes them distinct and ascending,
// which the callers need: the next free slot is read off the last one, and the save creates its
// plates in this order.
std::vector<int> slots_in(const StagedChanges& changes) {
  std::set<int> slots;
  for (const StagedChange& change : changes) {
    if (change.kind == Kind::replate_new) slots.insert(change.slot);
    if (change.kind == Kind::copy || change.kind == Kind::add_model)
      for (const Placement& placement : change.placements)
        if (placement.plate.slot) slots.insert(*placement.plate.slot);
  }
  return {slots.begin(), slots.end()};
}

// The first plate (file order) holding the object, with its position; nothing when none does.
std::optional<std::size_t> plate_index_of(const LoadedProject& project, std::string_view objectid) {
  for (std::size_t index = 0; index < project.plates.size(); ++index) {
    const std::vector<std::string>& ids = project.plates[index].object_ids;
    if (std::find(ids.begin(), ids.end(), objectid) != ids.end()) return index;
  }
  return std::nullopt;
}

bool staged_for(const StagedChanges& changes, std::string_view objectid, Kind kind) {
  return std::any_of(changes.begin(), changes.end(),
                     [&](const StagedChange& change) { return change.kind == kind && change.objectid == objectid; });
}

// What a failed rewrite says it could not do.
std::string what_of(Kind kind) {
  switch (kind) {
    case Kind::move: return "move";
    case Kind::rotate: return "rotate";
    case Kind::scale: return "scale";
    case Kind::orient: return "orient";
    case Kind::replate: return "move to a plate";
    case Kind::replate_new: return "move to a new plate";
    default: return "change";
  }
}

// Gives nothing when the text is not a plain number, so that each caller can word its own refusal.
std::optional<double> decimal(std::string_view text) { return text::plain_number(text::strip_whitespace(text)); }

}  // namespace

// ---- The read side ------------------------------------------------------------------------------

std::vector<int> ProjectSession::referenced_slots() const { return slots_in(*pending()); }

// Counts one past the highest slot in use and does not fill gaps: slots 0 and 2 give 3, and no
// slots give 0.
int ProjectSession::next_free_slot() const {
  std::vector<int> slots = referenced_slots();
  return slots.empty() ? 0 : slots.back() + 1;
}

// Plans the saved plates, in file order, together with every slot the pending changes use. Both
// come from the same view, so the layout matches the changes it is used with.
std::vector<PlannedPlate> ProjectSession::layout_of(const View& now) const {
  std::vector<std::string> ids;
  for (const Plate& plate : now.loaded->plates) ids.push_back(plate.id);
  return plan_layout(now.loaded->grid, ids, slots_in(*now.pending));
}

std::vector<PlannedPlate> ProjectSession::planned_layout() const { return layout_of(view()); }

std::optional<PlateOrigin> ProjectSession::effective_origin(const PlateKey& key) const {
  return origin_in(planned_layout(), key);
}

// Starts from the saved transforms and replays the object's staged placement changes in staging
// order, then adds the shift of its plate. Changes that skip accepts are left out, which lets a
// staging call see the object without the change it is about to replace. The result is empty when
// no saved item is usable, and a ProjectError can come out of it.
std::vector<Transform12> ProjectSession::effective_items(const View& now, std::string_view objectid,
                                                         const SkipFn& skip) const {
  const LoadedProject& project = *now.loaded;
  std::vector<Transform12> items = saved_items(project, objectid);
  if (items.empty()) return items;
  // Planned on first use and at most once per call, since an object without plate changes may not
  // need it at all.
  std::optional<std::vector<PlannedPlate>> layout;
  auto planned = [&]() -> const std::vector<PlannedPlate>& {
    if (!layout) layout = layout_of(now);
    return *layout;
  };
  // A plate move is given its target's origin from the planned layout, which already includes the
  // widened grid. The flag keeps the plate shift further down from being added on top. A plate
  // move left out by skip does not set it, so the object then counts as staying on its plate.
  bool plate_move = false;
  for (const StagedChange& change : *now.pending) {
    if (change.objectid != objectid || !is_placement_kind(change.kind) || (skip && skip(change))) continue;
    StepInputs inputs;
    std::shared_ptr<const geometry::Mesh> mesh;
    if (change.kind == Kind::scale || change.kind == Kind::orient) {
      mesh = shape_in(project, objectid);
      // The step gets a bare pointer, so the shared pointer is declared outside this block to keep
      // the mesh alive until the step has run. The mesh can be null when the shape could not be
      // read.
      inputs.mesh = mesh.get();
    }
    if (change.kind == Kind::replate || change.kind == Kind::replate_new) {
      plate_move = true;
      inputs.plate_size = project.plate_size;
      // A saved plate is looked up by its id and a new one by its slot, because a new plate has no
      // id until the save creates it.
      inputs.target_origin = origin_in(
          planned(), change.kind == Kind::replate ? PlateKey::existing(change.target) : PlateKey::fresh(change.slot));
    }
    // Changes the items in place, so each step works on what the earlier ones left: a scale staged
    // after a turn sees the object as turned.
    apply_placement_step(items, change, inputs);
  }
  // Objects that stay on their plate follow it when new plates widen the grid.
  if (!plate_move && !staged_for(*now.pending, objectid, Kind::remove) && !slots_in(*now.pending).empty()) {
    // The saved origin comes from the plate's index in the file, the new one from its id in the
    // planned layout. If either is unknown the items stay where they are.
    std::optional<std::size_t> index = plate_index_of(project, objectid);
    std::optional<PlateOrigin> saved = index ? plate_origin_at(project.grid, *index) : std::nullopt;
    std::optional<PlateOrigin> moved =
        index ? origin_in(planned(), PlateKey::existing(project.plates[*index].id)) : std::nullopt;
    if (saved && moved) {
      // Entries 9 and 10 are the x and y of the position; height and rotation stay. With the
      // plate's origin going from (0, -300) to (600, 0), an item at (50, -250) lands at (650, 50)
      // and so keeps its place on the plate.
      for (Transform12& nums : items) {
        nums[9] += moved->x - saved->x;
        nums[10] += moved->y - saved->y;
      }
    }
  }
  return items;
}

// The forgiving form for callers that want one transform: it takes the first item only, and turns
// a ProjectError into nothing. The save calls effective_items directly, so there the same error
// stops the work.
std::optional<Transform12> ProjectSession::effective_item_nums(const View& now, std::string_view objectid,
                                                               const SkipFn& skip) const {
  try {
    std::vector<Transform12> items = effective_items(now, objectid, skip);
    if (items.empty()) return std::nullopt;
    return items.front();
  } catch (const ProjectError&) {
    return std::nullopt;
  }
}

std::optional<Transform12> ProjectSession::effective_item_nums(std::string_view objectid, const SkipFn& skip) const {
  return effective_item_nums(view(), objectid, skip);
}

// Reads the saved transform, not the staged one. stage_scale depends on this, because its factor
// is applied to the saved size.
std::optional<TransformFacts> ProjectSession::object_transform_facts(std::string_view objectid) const {
  std::vector<Transform12> items = saved_items(*loaded(), objectid);
  if (items.empty()) return std::nullopt;
  return transform_facts(items.front());
}

// Tells a staged orient that only changes the height from one that turns the object. It is false
// as well when no orient is staged.
bool ProjectSession::orient_is_drop(std::string_view objectid) const {
  std::shared_ptr<const StagedChanges> staged = pending();
  for (const StagedChange& change : *staged)
    if (change.kind == Kind::orient && change.objectid == objectid) return change.drop_only;
  return false;
}

// ---- Staging ------------------------------------------------------------------------------------

bool ProjectSession::stage_move(std::string_view objectid, double x, double y) {
  // One view serves the whole call, and the object reference points into it, so it has to stay in
  // scope until the end.
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  if (!std::isfinite(x) || !std::isfinite(y))
    throw ProjectError("The position for " + object.name + " must be numbers in millimetres.");
  StagedChange change;
  change.kind = Kind::move;
  change.objectid = std::string(objectid);
  // Compared with the saved position, not with an earlier staged one. With x saved at 120 and
  // staged at 150, asking for 120 again withdraws the staged move and returns false. A NaN would
  // fail this comparison and be staged, which is why it is refused above.
  if (std::fabs(x - object.x) <= 1e-6 && std::fabs(y - object.y) <= 1e-6) {
    unstage(change);
    return false;
  }
  change.old_value = Json::array({object.x, object.y});
  change.new_value = Json::array({x, y});
  change.label = "Position of " + object.name;
  stage_replacing(std::move(change));
  return true;
}

bool ProjectSession::stage_rotate(std::string_view objectid, std::string_view degrees_text) {
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  std::optional<double> degrees = decimal(degrees_text);
  if (!degrees) throw ProjectError("The rotation for " + object.name + " must be a number of degrees.");
  // A whole number of turns leaves the object as it lies, and an earlier staged turn in place:
  // the page's turn field stands at 0 unless the user typed something.
  const double size = std::fabs(*degrees);
  // The remainder decides only whether to stage: 720 leaves 0 and stages nothing, while 450 is
  // staged as 450 and not reduced to 90.
  if (size < 1e-9 || std::fmod(size, 360.0) < 1e-9) return false;
  std::optional<TransformFacts> facts = object_transform_facts(objectid);
  StagedChange change;
  change.kind = Kind::rotate;
  change.objectid = std::string(objectid);
  change.degrees = *degrees;
  // The old value is text for display. It falls back to a general phrase when the saved transform
  // yields no angle, which does not prevent the turn, since the degrees are relative.
  change.old_value = facts && facts->z_rotation_degrees
                         ? text::fixed_decimals(*facts->z_rotation_degrees, 1) + " degrees"
                         : std::string("as placed");
  change.new_value = text::general_number(*degrees) + " degrees further";
  change.label = "Rotation of " + object.name;
  stage_replacing(std::move(change));
  return true;
}

bool ProjectSession::stage_scale(std::string_view objectid, std::string_view target_text) {
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  std::optional<double> target = decimal(target_text);
  if (!target)
    throw ProjectError("The size for " + object.name + " must be a number of percent (100 is the original size).");
  // Zero would flatten the object and a negative factor would mirror it.
  if (*target <= 0) throw ProjectError("The size for " + object.name + " must be a positive percentage.");
  std::optional<TransformFacts> facts = object_transform_facts(objectid);
  if (!facts) throw ProjectError("The current size of " + object.name + " could not be read, so it cannot be scaled here.");
  StagedChange change;
  change.kind = Kind::scale;
  change.objectid = std::string(objectid);
  // The target is a percentage of the original size and is compared with the saved size, so asking
  // for the saved size, give or take 0.05 points, withdraws a staged scale.
  if (std::fabs(*target - facts->scale_percent) <= 0.05) {
    unstage(change);
    return false;
  }
  // Relative to the saved size: a target of 150 on an object saved at 120 percent gives 1.25.
  // Scaling again replaces the earlier scale, so factors do not multiply up.
  change.factor = *target / facts->scale_percent;
  // For the record only: applying the change measures the lowest point again, under whatever
  // precedes it then.
  std::vector<Transform12> items =
      effective_items(now, objectid, [](const StagedChange& staged) { return staged.kind == Kind::scale; });
  std::shared_ptr<const geometry::Mesh> mesh = shape_in(*now.loaded, objectid);
  if (mesh && !items.empty()) {
    // Chooses the height that keeps the bottom where it is. With the lowest point at -10, a height
    // of 10 and a factor of 1.5, the new height is -10 + 10 + 15 = 15, and the scaled lowest point
    // of -15 again ends at 0. Without a mesh or a usable item the field is left alone.
    if (std::optional<double> lowest = lowest_height(*mesh, rows_of(items.front())))
      change.new_z = *lowest + items.front()[11] - change.factor * *lowest;
  }
  change.old_value = text::fixed_decimals(facts->scale_percent, 1) + "%";
  change.new_value = text::general_number(*target) + "%";
  change.label = "Size of " + object.name;
  stage_replacing(std::move(change));
  return true;
}

bool ProjectSession::stage_orient(std::string_view objectid) {
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  std::shared_ptr<const geometry::Mesh> mesh = shape_in(*now.loaded, objectid);
  if (!mesh)
    throw ProjectError("The shape of " + object.name + " could not be read from the file, so it cannot be turned "
                       "automatically.");
  std::vector<Transform12> items =
      effective_items(now, objectid, [](const StagedChange& staged) { return staged.kind == Kind::orient; });
  const std::string unplaced = "The placement of " + object.name + " could not be read, so it cannot be turned automatically.";
  if (items.empty()) throw ProjectError(unplaced);
  // The first item decides for all items of the object, since the change holds a single turn.
  const Transform12& nums = items.front();
  const geometry::Rows9 rows = rows_of(nums);

  std::vector<geometry::Vec3> turned;
  turned.reserve(mesh->vertices.size());
  // The vertices are turned as the object lies now but not moved, so the direction found is in the
  // plate's axes and heights still lack the item's own z.
  for (const geometry::Vec3& vertex : mesh->vertices) turned.push_back(geometry::rotate_point(rows, vertex));
  std::optional<geometry::Vec3> down = geometry::best_down_direction(turned, mesh->triangles);

  StagedChange change;
  change.kind = Kind::orient;
  change.objectid = std::string(objectid);
  // With no direction to turn to, only the height can be corrected, so the change becomes a drop
  // onto the plate or nothing at all.
  if (!down) {
    double lowest = turned.front()[2];
    for (const geometry::Vec3& p : turned) lowest = std::min(lowest, p[2]);
    // A lowest point of -12 with a height of 15 puts the bottom at 3, shown as 3.0 mm above the
    // plate; a negative result means the object sinks into it. Within 0.05 mm it counts as
    // resting, and an orient staged earlier is withdrawn.
    const double bottom = lowest + nums[11];
    if (std::fabs(bottom) <= 0.05) {
      unstage(change);
      return false;
    }
    change.drop_only = true;
    change.old_value = bottom > 0 ? text::fixed_decimals(bottom, 1) + " mm above the plate"
                                  : text::fixed_decimals(-bottom, 1) + " mm into the plate";
    change.new_value = "resting on the plate";
    change.label = "Height above the plate of " + object.name;
    stage_replacing(std::move(change));
    return true;
  }
  // The rotation that brings the chosen direction to straight down is in the plate's axes, while
  // the change stores a turn in the object's own frame, so it is converted through the present
  // rows. The conversion can fail, and then nothing is staged.
  std::optional<geometry::Rows9> turn =
      turn_in_own_frame(rows, geometry::rotation_taking(*down, geometry::Vec3{0, 0, -1}));
  if (!turn) throw ProjectError(unplaced);
  change.turn = *turn;
  change.old_value = "as it lies now";
  change.new_value = "most printable side down";
  change.label = "Lying direction of " + object.name;
  stage_replacing(std::move(change));
  return true;
}

bool ProjectSession::stage_replate(std::string_view objectid, std::string_view target_plate_id) {
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  const LoadedProject& project = *now.loaded;
  auto target = std::find_if(project.plates.begin(), project.plates.end(),
                             [&](const Plate& plate) { return plate.id == target_plate_id; });
  if (target == project.plates.end())
    throw ProjectError("No plate " + std::string(target_plate_id) + " in this project.");
  // This is the plate in the file, whatever is staged, so choosing the saved plate again means
  // going back and withdraws the change below.
  std::optional<std::size_t> current = plate_index_of(project, objectid);
  const std::string slicer = slicer_name().empty() ? "Bambu Studio" : slicer_name();
  if (!current)
    throw ProjectError(object.name + " has no plate membership entry in the file - save the project from " + slicer +
                       " once and try again.");
  StagedChange change;
  change.kind = Kind::replate;
  change.objectid = std::string(objectid);
  if (project.plates[*current].id == target_plate_id) {
    unstage(change);
    return false;
  }
  // The target needs a known origin in the saved grid, otherwise there would be no way to work out
  // the object's new position.
  if (!plate_origin_at(project.grid, static_cast<std::size_t>(target - project.plates.begin())))
    throw ProjectError(
        "The plate layout of this project could not be read reliably, so moving between plates is disabled for it.");
  change.target = std::string(target_plate_id);
  change.old_value = "plate " + project.plates[*current].id;
  change.new_value = "plate " + std::string(target_plate_id);
  change.label = "Plate of " + object.name;
  stage_replacing(std::move(change));
  return true;
}

int ProjectSession::stage_new_plate(std::string_view objectid, std::optional<geometry::Spot> local,
                                    std::optional<int> slot) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  if (!constants().supports_plates)
    throw ProjectError("This slicer has a single bed, so there is no other plate to move to.");
  if (local && (!std::isfinite(local->x) || !std::isfinite(local->y)))
    throw ProjectError("The position for " + object.name + " must be numbers in millimetres.");
  // An empty layout is the sign that the grid could not be worked out, so a new plate would have
  // no origin.
  if (layout_of(now).empty())
    throw ProjectError("The plate layout of this project could not be read reliably, so plates cannot be added to it.");
  std::optional<std::size_t> current = plate_index_of(*now.loaded, objectid);
  if (!current)
    throw ProjectError(object.name +
                       " has no plate membership entry in the file - save the project from the slicer once and try again.");
  StagedChange change;
  change.kind = Kind::replate_new;
  change.objectid = std::string(objectid);
  // Without the object's own plate move, so that a slot it alone held is free again.
  StagedChanges changes = *now.pending;
  // This also keeps the object from having two plate moves at once. Its other placement changes
  // keep their order, and the new plate move, added at the end, is applied after them.
  std::erase_if(changes, [&](const StagedChange& staged) {
    return (staged.kind == Kind::replate || staged.kind == Kind::replate_new) && staged.objectid == objectid;
  });
  // If another object uses slot 0 and this one alone held slot 1, it gets slot 1 again and not 2.
  // A slot passed in is taken as given, so several objects can share one new plate.
  if (!slot) {
    std::vector<int> slots = slots_in(changes);
    slot = slots.empty() ? 0 : slots.back() + 1;
  }
  change.slot = *slot;
  change.local = local;
  change.old_value = "plate " + now.loaded->plates[*current].id;
  change.new_value = "a new plate";
  change.label = "Plate of " + object.name;
  // Appended, not staged through the replacement rule: it carries no source page.
  changes.push_back(std::move(change));
  replace_pending(std::move(changes));
  return *slot;
}

// ---- The save's placement steps -----------------------------------------------------------------

std::map<int, std::string> ProjectSession::write_placements(const View& now, ProjectTriple& triple) const {
  const StagedChanges& changes = *now.pending;
  // New plates first, one per referenced slot in slot order, so plate moves can name them.
  std::map<int, std::string> created;
  // Each plate is added to the text the previous one left, so the text has to be stored before the
  // next round. The map then leads from slot to the id the plate received.
  for (int slot : slots_in(changes)) {
    NewPlate plate = add_plate_bambu(triple.ms_xml);
    triple.ms_xml = std::move(plate.ms_xml);
    created[slot] = std::move(plate.plate_id);
  }

  // Each object's items are rewritten once, with every staged change of it applied in staging
  // order, exactly as the pages preview them.
  std::set<std::string, std::less<>> written;
  // Hands out the transforms one by one as the object's items are met. If there are more items
  // than transforms, the last is repeated: two transforms for three items give the third item the
  // second one. The list must not be empty, which both uses check first.
  auto rewrite = [&](const std::string& objectid, const std::vector<Transform12>& items) {
    std::size_t next = 0;
    triple.model_xml = rewrite_item_transforms(triple.model_xml, objectid, [&](const std::vector<double>&) {
      const Transform12& nums = items[std::min(next++, items.size() - 1)];
      return std::vector<double>(nums.begin(), nums.end());
    });
  };
  for (const StagedChange& change : changes) {
    if (!is_placement_kind(change.kind)) continue;
    // Worked out from the view and not from the text being written, so rewrites already done are
    // not counted twice.
    std::vector<Transform12> items = effective_items(now, change.objectid);
    if (items.empty())
      throw ProjectError("Could not " + what_of(change.kind) + " object " + change.objectid +
                         ": its placement entry was not found.");
    // The first change of an object writes the result of all its changes; for later ones the
    // insert fails and the rewrite is skipped.
    if (written.insert(change.objectid).second) rewrite(change.objectid, items);
  }
  // The transforms above only set where an object lies; its plate membership is in the model
  // settings text and is changed here. The lookup of a new plate cannot miss, because every slot
  // of such a move was among those created above.
  for (const StagedChange& change : changes) {
    if (change.kind == Kind::replate) triple.ms_xml = move_instance_bambu(triple.ms_xml, change.objectid, change.target);
    if (change.kind == Kind::replate_new)
      triple.ms_xml = move_instance_bambu(triple.ms_xml, change.objectid, created.at(change.slot));
  }

  // Objects that stay on their plate follow it when new plates widen the grid.
  if (created.empty()) return created;
  for (const BuildItem& item : now.loaded->items) {
    // Objects with staged placements already have the shift in their result. Marking the others as
    // they are met means an object with several items is handled once.
    if (written.contains(item.object_id)) continue;
    written.insert(item.object_id);
    std::vector<Transform12> items = effective_items(now, item.object_id);
    std::vector<Transform12> saved = saved_items(*now.loaded, item.object_id);
    // Writes only when the numbers really changed, so an object whose plate keeps its origin, or
    // one that is staged for removal, leaves the model text as it was.
    if (!items.empty() && items != saved) rewrite(item.object_id, items);
  }
  return created;
}

}  // namespace tolvane::project
