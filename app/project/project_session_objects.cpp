// Whole-plate placement: arranging a plate, arranging it with spill onto new plates, copies,
// removals and imports, and the save's step that carries out copies, removals and imports.
//
// They share one planning: every object is packed by its footprint, the extent of its mesh seen
// from above under its effective transform, and its offset, the distance from its item
// translation to the centre of that extent. A spot from the packing is where that centre goes, so
// the item lands at plate corner + spot - offset.
#include <algorithm>
#include <cmath>
#include <set>

#include "geometry/packing.hpp"
#include "project/copy_names.hpp"
#include "project/object_ops.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "text/json_text.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

using Kind = StagedChange::Kind;
using geometry::Spot;
using geometry::Transform12;
using View = ProjectSession::View;

// The footprint assumed for an object whose mesh cannot be read.
constexpr double ASSUMED_FOOTPRINT_MM = 50;

// One footprint to pack, with the name the sentences give it.
struct PackedFootprint {
  // Goes into the refusal and size sentences. For a copy that is only planned, it is the name the
  // copy will get.
  std::string name;
  // Width along x and depth along y, in mm. Height plays no part in the packing.
  geometry::Footprint size;
  // Measured with the item translation set to zero, so it stays right wherever the object is moved
  // afterwards.
  Spot offset;
};

std::string g(double value) { return text::general_number(value); }

// Ids can repeat when several build items place one object; the first match is returned. The
// reference points into `project`, so the caller must keep that load alive while using it.
const ProjectObject& object_in(const LoadedProject& project, std::string_view objectid) {
  for (const ProjectObject& object : project.objects)
    if (object.id == objectid) return object;
  // Callers rely on this throw and use the result without a check.
  throw ProjectError("No object with id " + std::string(objectid) + ".");
}

// Each object once, in build order: an object placed by several items moves as one.
std::vector<const ProjectObject*> distinct_objects(const LoadedProject& project) {
  // The pointers lead into `project.objects`, so they are valid only while the load lives. The
  // callers hold it through their View.
  std::vector<const ProjectObject*> objects;
  std::set<std::string, std::less<>> seen;
  // The insert reports false for an id already seen, so items with ids 4, 7, 4 give the objects 4
  // and 7.
  for (const ProjectObject& object : project.objects)
    if (seen.insert(object.id).second) objects.push_back(&object);
  return objects;
}

// Whether a staged move already takes the object to (x, y).
bool moved_there(const StagedChanges& changes, std::string_view objectid, double x, double y) {
  for (const StagedChange& change : changes) {
    // A move whose value is not a pair is passed over, which keeps the two index reads below in
    // range.
    if (change.kind != Kind::move || change.objectid != objectid || !change.new_value.is_array() ||
        change.new_value.size() != 2)
      continue;
    // The first well-formed move of the object decides the answer. The tolerance absorbs rounding
    // from adding corners and subtracting offsets, so 118.0000000001 counts as 118.
    return std::fabs(change.new_value[0].get<double>() - x) <= 1e-6 &&
           std::fabs(change.new_value[1].get<double>() - y) <= 1e-6;
  }
  return false;
}

// Stages a move of the object to (x, y) in saved-grid coordinates; true when that gives it a new
// spot (an arrange repeated on an arranged plate moves nothing).
bool stage_move_to(ProjectSession& session, std::string_view objectid, double x, double y) {
  // This must be read before the staging below, which changes the pending list and would make
  // every move look already done.
  const bool already = moved_there(*session.pending(), objectid, x, y);
  // The move is staged even when the object is already bound for that spot; only the returned
  // answer, which feeds the counts, differs.
  return session.stage_move(objectid, x, y) && !already;
}

bool staged_for(const StagedChanges& changes, std::string_view objectid, Kind kind) {
  return std::any_of(changes.begin(), changes.end(),
                     [&](const StagedChange& change) { return change.kind == kind && change.objectid == objectid; });
}

// The object's plate after the staged plate moves: its saved plate (the first holding it), or the
// target of its last staged plate move; nothing when it has no plate membership.
std::optional<PlateKey> plate_after_moves(const View& now, std::string_view objectid) {
  // Stays empty for an object that no saved plate lists and no staged change moves to a plate.
  // Compared with a PlateKey, an empty result equals none, so such an object matches no plate.
  std::optional<PlateKey> plate;
  for (const Plate& saved : now.loaded->plates) {
    if (std::find(saved.object_ids.begin(), saved.object_ids.end(), objectid) != saved.object_ids.end()) {
      plate = PlateKey::existing(saved.id);
      break;
    }
  }
  // The changes are read in staging order and each plate move overwrites the one before. An object
  // saved on plate 1, staged to plate 2 and then to new slot 0, ends on slot 0.
  for (const StagedChange& change : *now.pending) {
    if (change.objectid != objectid) continue;
    if (change.kind == Kind::replate) plate = PlateKey::existing(change.target);
    if (change.kind == Kind::replate_new) plate = PlateKey::fresh(change.slot);
  }
  return plate;
}

// The plate a placement call means: the given id, or the first plate for none or "all". Throws
// for an id the project lacks.
std::string chosen_plate(const LoadedProject& project, std::string_view plate_id) {
  // A project without plates yields an empty id rather than an error; callers that need a real
  // plate check for that themselves.
  if (plate_id.empty() || plate_id == "all") return project.plates.empty() ? "" : project.plates.front().id;
  for (const Plate& plate : project.plates)
    if (plate.id == plate_id) return plate.id;
  throw ProjectError("No plate " + std::string(plate_id) + " in this project.");
}

// The position in the plate list, not the id, is what the saved grid is looked up by in
// `plate_origin_at`.
std::optional<std::size_t> plate_index(const LoadedProject& project, std::string_view plate_id) {
  for (std::size_t index = 0; index < project.plates.size(); ++index)
    if (project.plates[index].id == plate_id) return index;
  return std::nullopt;
}

// "Footprints: A 110 by 110 mm; B 20 by 20 mm. The plate is 256 by 256 mm." and, for two or
// more, what the two widest need side by side.
std::string size_sentence(const std::vector<PackedFootprint>& prints, const PlateSize& plate) {
  std::string text = "Footprints: ";
  for (std::size_t i = 0; i < prints.size(); ++i) {
    if (i > 0) text += "; ";
    text += prints[i].name + " " + g(prints[i].size.width) + " by " + g(prints[i].size.depth) + " mm";
  }
  text += ". The plate is " + g(plate.width) + " by " + g(plate.depth) + " mm.";
  // The sort below takes two elements, so a list with a single footprint must not reach it.
  if (prints.size() >= 2) {
    std::vector<double> widths;
    for (const PackedFootprint& print : prints) widths.push_back(print.size.width);
    // Only the two largest widths need to be in order. Widths 20, 110 and 80 put 110 and 80 in
    // front, and the sentence reports 190 plus the gap.
    std::partial_sort(widths.begin(), widths.begin() + 2, widths.end(), std::greater<>());
    text += " The two widest side by side need " + g(widths[0] + widths[1] + geometry::ARRANGE_GAP_MM) +
            " mm including " + g(geometry::ARRANGE_GAP_MM) + " mm of air.";
  }
  return text;
}

// Being noreturn lets callers read the packing's result directly after the empty case has been
// sent here.
[[noreturn]] void refuse_not_fit(const std::vector<PackedFootprint>& prints, const PlateSize& plate,
                                 bool supports_plates) {
  throw ProjectError("The " + std::to_string(prints.size()) + " objects do not all fit on one plate with " +
                     g(geometry::ARRANGE_GAP_MM) + " mm of air between them. " + size_sentence(prints, plate) +
                     (supports_plates
                          ? " Use the button that spills onto new plates, move some to another plate, or scale something "
                            "down."
                          : " Remove some, or scale something down."));
}

// The number of copies a form asked for: a whole number (a sign allowed) from 1 to `max`.
int copy_count(std::string_view text, int max) {
  // Kept in a local string because `digits` below is only a view into it.
  const std::string wanted = text::strip_whitespace(text);
  std::string_view digits = wanted;
  // A minus sign is accepted as part of a whole number, so "-3" gets the range message and not the
  // one about whole numbers.
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // The empty check also catches a sign standing alone, such as "+".
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw ProjectError("The number of copies must be a whole number.");
  // Any number of digits is a whole number; only the small ones are in range.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  // Leading zeros are gone by now: "007" has become "7", and "000" has become empty and leaves the
  // count at 0, which the range check refuses.
  int count = 0;
  // Six digits reach 999999 at most, which cannot overflow an int. A longer or negative number
  // skips the loop, keeps the count at 0 and is refused below as out of range.
  if (!negative && digits.size() <= 6)
    for (char c : digits) count = count * 10 + (c - '0');
  if (count < 1 || count > max)
    throw ProjectError("The number of copies must be between 1 and " + std::to_string(max) + ".");
  return count;
}

// Keeps the order, so the spot at index i from the packing belongs to the footprint at index i.
std::vector<geometry::Footprint> sizes_of(const std::vector<PackedFootprint>& prints) {
  std::vector<geometry::Footprint> sizes;
  for (const PackedFootprint& print : prints) sizes.push_back(print.size);
  return sizes;
}

// What a layout's planning found: one placement per footprint, and the notes.
struct LayoutPlan {
  // In the order of the footprints handed in. Copies and imports depend on this to split the list
  // into the spots of existing members and those of new objects.
  std::vector<Placement> placements;
  std::vector<std::string> notes;
};

// Adds the note for an assumed footprint once per name.
void note_assumed(std::vector<std::string>& notes, const std::string& name) {
  // The sentence spells out the value of ASSUMED_FOOTPRINT_MM, so the two have to change together.
  std::string note = "The shape of " + name + " could not be read, so a 50 by 50 mm footprint was assumed for it.";
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// The footprint of an object of `session`'s load in `now`, at its effective transform. Measured
// with the translation left out, so that the answer (cached in the load) stays valid however
// often the object is moved: an arrange repeated after its own moves measures nothing again.
PackedFootprint footprint_of(const ProjectSession& session, const View& now, const ProjectObject& object,
                             std::vector<std::string>& notes) {
  // The fallback result. Its zero offset treats the item translation itself as the centre of the
  // assumed square.
  PackedFootprint print{object.name, {ASSUMED_FOOTPRINT_MM, ASSUMED_FOOTPRINT_MM}, {0, 0}};
  std::optional<geometry::Box> measured;
  // An object without an effective transform skips the measuring and ends with the assumed
  // footprint.
  if (std::optional<Transform12> nums = session.effective_item_nums(now, object.id)) {
    Transform12 at_origin = *nums;
    // Entries 9 to 11 hold the translation. Zeroing them makes the cache key depend on rotation
    // and scale alone, so a moved object still finds its entry.
    at_origin[9] = at_origin[10] = at_origin[11] = 0;
    ShapeFactsCache& cache = now.loaded->shape_facts;
    if (auto cached = cache.box(object.id, at_origin)) {
      measured = *cached;
    } else {
      std::shared_ptr<const geometry::Mesh> mesh = ProjectSession::shape_in(*now.loaded, object.id);
      if (mesh) measured = measure_box(*mesh, at_origin);
      // An empty measurement is handed to the cache as well as a real box.
      cache.store_box(object.id, at_origin, measured);
    }
  }
  if (!measured) {
    note_assumed(notes, object.name);
    return print;
  }
  const geometry::Box& box = *measured;
  // The box holds the three minimums, then the three maximums. With x from -10 to 30 and y from 0
  // to 20, the size is 40 by 20 and the offset (10, 10); a spot at (128, 128) then puts the item
  // translation at plate corner + (118, 118).
  print.size = {box[3] - box[0], box[4] - box[1]};
  print.offset = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2};
  return print;
}

}  // namespace

// ---- The import source ---------------------------------------------------------------------------

ProjectSession::ImportSource::ImportSource(ImportSource&& other) noexcept
    : path_(std::move(other.path_)), model_name_(std::move(other.model_name_)), files_(other.files_) {
  // Ownership of the built file passes to the new object. Without this, the moved-from source
  // would delete the file when it is destroyed.
  other.files_ = nullptr;
}

// Deletes the built file while this object still owns it, so an import that fails before it is
// staged leaves no file behind. A null `files_` means there is nothing to delete.
ProjectSession::ImportSource::~ImportSource() {
  if (!files_) return;
  // An exception leaving a destructor ends the program, so a failed delete has to stop here.
  try {
    files_->remove(path_);
  } catch (const std::exception&) {
    // Only room in the staging folder is lost.
  }
}

// ---- Planning and staging placements ---------------------------------------------------------------

namespace {

// The members of a plate for the spilling arrange, copies and imports: in a project with at most
// one plate, asking for none, "all" or that plate gives every object not staged to go or to move
// onto a new plate; otherwise the objects whose plate after the staged moves is `plate`, minus
// those staged to go.
std::vector<const ProjectObject*> plate_members(const View& now, const PlateKey& plate, bool whole_project) {
  std::vector<const ProjectObject*> members;
  for (const ProjectObject* object : distinct_objects(*now.loaded)) {
    // An object staged to go gives up its room, so the others may be packed into it.
    if (staged_for(*now.pending, object->id, Kind::remove)) continue;
    if (whole_project) {
      // Plate membership is not asked for here, so objects that no plate lists are still arranged
      // in a project with one plate or none.
      if (!staged_for(*now.pending, object->id, Kind::replate_new)) members.push_back(object);
      continue;
    }
    // An object with no plate gives an empty result here and is left out.
    if (plate_after_moves(now, object->id) == plate) members.push_back(object);
  }
  return members;
}

// Decides which rule `plate_members` uses. A new plate never counts as the whole project, even
// when only one plate is saved, because its members are just the objects staged onto it.
bool whole_project_plate(const LoadedProject& project, const PlateKey& plate) {
  return project.plates.size() <= 1 && !plate.is_new() &&
         (plate.plate_id.empty() || project.plates.empty() || plate.plate_id == project.plates.front().id);
}

// The layout of the members' and the extra footprints on `plate`, spilling onto new plates when
// asked and the format has plates.
LayoutPlan plan_layout_of(const ProjectSession& session, const View& now, const PlateKey& plate,
                                 std::vector<PackedFootprint> prints, bool spill) {
  const LoadedProject& project = *now.loaded;
  if (!project.plate_size)
    throw ProjectError("The plate size of this printer profile could not be read, so automatic placing is unavailable.");
  const PlateSize& size = *project.plate_size;
  // The area the packing has to leave free, read from the project's settings for this plate size;
  // empty when there is none.
  const std::optional<geometry::KeepOut> keepout = read_keep_out(project.settings, size);
  LayoutPlan plan;
  const std::vector<geometry::Footprint> sizes = sizes_of(prints);
  // A format without plates falls through to the single-plate packing even when spilling was asked
  // for.
  if (spill && session.constants().supports_plates) {
    std::vector<SpillSpot> spots;
    try {
      spots = spill_arrange(sizes, size.width, size.depth, keepout);
    } catch (const ProjectError& refusal) {
      // The refusal is thrown again with the footprints and the plate size added, so the user can
      // see which object is too large.
      throw ProjectError(std::string(refusal.what()) + " " + size_sentence(prints, size));
    }
    // Collects the new-plate slots already taken, both by objects moved onto new plates and by the
    // placements of staged copies and imports.
    std::vector<int> slots;
    for (const StagedChange& change : *now.pending) {
      if (change.kind == Kind::replate_new) slots.push_back(change.slot);
      for (const Placement& placement : change.placements)
        if (placement.plate.slot) slots.push_back(*placement.plate.slot);
    }
    // New plates of this layout are numbered after the highest slot in use, so they never share a
    // plate with earlier staged work. With slots 0 and 2 taken, the base is 3.
    const int base = slots.empty() ? 0 : *std::max_element(slots.begin(), slots.end()) + 1;
    int highest = 0;
    for (const SpillSpot& spot : spots) {
      highest = std::max(highest, spot.plate);
      // Plate 0 of the spill is the plate being arranged, and the following ones are new. With a
      // base of 3, spill plate 1 gets slot 3 and spill plate 2 gets slot 4.
      plan.placements.push_back({spot.plate == 0 ? plate : PlateKey::fresh(base + spot.plate - 1), spot.spot});
    }
    if (highest > 0)
      plan.notes.push_back(std::to_string(highest) + " new plate(s) will be added for what does not fit.");
    return plan;
  }
  // Without spilling it is all or nothing: either every footprint gets a spot on this plate or the
  // whole request is refused.
  std::optional<std::vector<Spot>> spots = geometry::arrange_rects(
      sizes, size.width, size.depth, geometry::ARRANGE_GAP_MM, geometry::ARRANGE_MARGIN_MM, keepout);
  if (!spots) refuse_not_fit(prints, size, session.constants().supports_plates);
  for (const Spot& spot : *spots) plan.placements.push_back({plate, spot});
  return plan;
}

// Where an existing plate's corner is for a move: its saved corner (moves are in saved-grid
// coordinates), else its planned one, else the world origin.
PlateOrigin move_origin(const ProjectSession& session, const LoadedProject& project, const std::string& plate_id) {
  if (std::optional<std::size_t> index = plate_index(project, plate_id))
    if (std::optional<PlateOrigin> saved = plate_origin_at(project.grid, *index)) return *saved;
  // Reached when the plate is not in the list or the grid gives no corner for it.
  if (std::optional<PlateOrigin> planned = session.effective_origin(PlateKey::existing(plate_id))) return *planned;
  return {0, 0};
}

// Stages each member at its placement; returns how many got a new spot.
int stage_member_placements(ProjectSession& session, const LoadedProject& project,
                                   const std::vector<const ProjectObject*>& members,
                                   const std::vector<PackedFootprint>& prints, const std::vector<Placement>& placements) {
  int count = 0;
  // Runs over the members only. `placements` may be longer, since copies and imports append their
  // own footprints after the members', but it must not be shorter.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Placement& placement = placements[i];
    const Spot& offset = prints[i].offset;
    if (placement.plate.is_new()) {
      // The position stays local to the new plate, with no corner added, unlike the move further
      // down.
      session.stage_new_plate(members[i]->id, Spot{placement.centre.x - offset.x, placement.centre.y - offset.y},
                              *placement.plate.slot);
      // Counted without a comparison, so an object sent to a new plate always adds to the total.
      ++count;
      continue;
    }
    const PlateOrigin origin = move_origin(session, project, placement.plate.plate_id);
    if (stage_move_to(session, members[i]->id, origin.x + placement.centre.x - offset.x,
                      origin.y + placement.centre.y - offset.y))
      ++count;
  }
  return count;
}

}  // namespace

// ---- Staging --------------------------------------------------------------------------------------

ProjectSession::Arranged ProjectSession::stage_arrange(std::string_view plate_id) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  // The whole method plans against this one snapshot. Staging replaces the pending list, while
  // `now` still shows the state from before.
  const View now = view();
  const LoadedProject& project = *now.loaded;
  if (!project.plate_size)
    throw ProjectError(
        "The plate size of this printer profile could not be read, so automatic arranging is unavailable.");
  // Stays at the world origin unless the project has several plates.
  PlateOrigin origin{0, 0};
  std::string plate;
  std::vector<const ProjectObject*> group;
  if (project.plates.size() > 1) {
    plate = chosen_plate(project, plate_id);
    // The index exists for sure, because `chosen_plate` has thrown for an id that is not in the
    // list.
    std::optional<PlateOrigin> saved = plate_origin_at(project.grid, *plate_index(project, plate));
    if (!saved)
      throw ProjectError(
          "The plate layout of this project could not be read reliably, so automatic arranging is disabled for it.");
    origin = *saved;
    for (const ProjectObject* object : distinct_objects(project))
      if (plate_after_moves(now, object->id) == PlateKey::existing(plate)) group.push_back(object);
  } else {
    // The call still refuses an unknown plate id, although the group below takes in every object
    // whatever its plate.
    if (!project.plates.empty()) plate = chosen_plate(project, plate_id);
    group = distinct_objects(project);
  }
  // Objects staged to go or to move onto a new plate take no room here and must not be moved back
  // by this arrange.
  std::erase_if(group, [&](const ProjectObject* object) {
    return staged_for(*now.pending, object->id, Kind::remove) ||
           staged_for(*now.pending, object->id, Kind::replate_new);
  });
  if (group.empty()) throw ProjectError("There is nothing on this plate to arrange.");

  Arranged arranged;
  std::vector<PackedFootprint> prints;
  for (const ProjectObject* object : group) prints.push_back(footprint_of(*this, now, *object, arranged.notes));
  const PlateSize& size = *project.plate_size;
  // The packing is finished before anything is staged, so a refusal leaves the pending changes as
  // they were.
  std::optional<std::vector<Spot>> spots =
      geometry::arrange_rects(sizes_of(prints), size.width, size.depth, geometry::ARRANGE_GAP_MM,
                              geometry::ARRANGE_MARGIN_MM, read_keep_out(project.settings, size));
  if (!spots) refuse_not_fit(prints, size, constants().supports_plates);

  // Holds the list from before the first move. If one move throws halfway, the earlier ones are
  // undone and the arrange takes effect completely or not at all.
  const std::shared_ptr<const StagedChanges> before = now.pending;
  try {
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Spot& spot = (*spots)[i];
      // With the corner at (300, 0), a spot at (60, 40) and an offset of (10, 10), the item moves
      // to (350, 30).
      if (stage_move_to(*this, group[i]->id, origin.x + spot.x - prints[i].offset.x,
                        origin.y + spot.y - prints[i].offset.y))
        ++arranged.count;
    }
  } catch (...) {
    replace_pending(*before);
    throw;
  }

  std::string sequence;
  if (std::optional<std::size_t> index = plate_index(project, plate)) sequence = project.plates[*index].print_sequence;
  // The plate's own print sequence wins; the project's effective setting is asked only when the
  // plate has none.
  if (sequence.empty()) sequence = text::json_as_text(effective_setting(now, "print_sequence"));
  if (sequence == "by object")
    arranged.notes.push_back("This project prints object by object; automatic arranging leaves only " +
                             g(geometry::ARRANGE_GAP_MM) +
                             " mm of air, which is not enough for the printhead to pass finished objects - check the "
                             "layout in the slicer before printing.");
  return arranged;
}

// Differs from `stage_arrange` in that objects which do not fit go to new plates, and in that
// positions are worked out for each placement's plate rather than from one shared corner.
ProjectSession::Arranged ProjectSession::stage_arrange_spill(std::string_view plate_id) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  const View now = view();
  const LoadedProject& project = *now.loaded;
  const PlateKey plate = PlateKey::existing(chosen_plate(project, plate_id));
  const std::vector<const ProjectObject*> members = plate_members(now, plate, whole_project_plate(project, plate));
  if (members.empty()) throw ProjectError("There is nothing on this plate to arrange.");
  Arranged arranged;
  std::vector<PackedFootprint> prints;
  for (const ProjectObject* object : members) prints.push_back(footprint_of(*this, now, *object, arranged.notes));
  // The plan works on its own copy of `prints`; the offsets in this one are still needed for the
  // staging below.
  LayoutPlan plan = plan_layout_of(*this, now, plate, prints, true);
  const std::shared_ptr<const StagedChanges> before = now.pending;
  try {
    arranged.count = stage_member_placements(*this, project, members, prints, plan.placements);
  } catch (...) {
    replace_pending(*before);
    throw;
  }
  arranged.notes.insert(arranged.notes.end(), plan.notes.begin(), plan.notes.end());
  return arranged;
}

ProjectSession::Arranged ProjectSession::stage_copy(std::string_view objectid, std::string_view count_text) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  const View now = view();
  const LoadedProject& project = *now.loaded;
  const ProjectObject& object = object_in(project, objectid);

  // The count is checked before anything is measured or packed, so a mistyped number fails early.
  const int count = copy_count(count_text, constants().MAX_COPIES);
  if (staged_for(*now.pending, objectid, Kind::remove))
    throw ProjectError(object.name + " is staged for removal - discard that first to copy it.");
  // One object has at most one staged copy change; a second request is refused instead of being
  // added to the first.
  if (staged_for(*now.pending, objectid, Kind::copy))
    throw ProjectError("Copies of " + object.name + " are already staged - save or discard those first.");

  std::optional<PlateKey> plate = plate_after_moves(now, objectid);
  // With a single plate there is no doubt where the object belongs, so a missing membership entry
  // does not stop the copy.
  if (!plate && project.plates.size() == 1) plate = PlateKey::existing(project.plates.front().id);
  if (!plate)
    throw ProjectError(object.name +
                       " has no plate membership entry in the file - save the project from the slicer once and try again.");

  std::vector<std::string> existing;
  for (const ProjectObject& other : project.objects) existing.push_back(other.name);
  // Names promised to staged copies and imports count as taken too, so two objects do not get the
  // same name at the save.
  for (const StagedChange& change : *now.pending) existing.insert(existing.end(), change.names.begin(), change.names.end());
  std::vector<std::string> names = copy_names(object.name, count, existing);

  Arranged arranged;
  // The original and its neighbours are packed anew together with the copies, so staging a copy
  // can also move objects already on the plate.
  const std::vector<const ProjectObject*> members = plate_members(now, *plate, whole_project_plate(project, *plate));
  std::vector<PackedFootprint> prints;
  for (const ProjectObject* member : members) prints.push_back(footprint_of(*this, now, *member, arranged.notes));
  // The object is usually among the members as well; the note for an assumed footprint is still
  // given once, because `note_assumed` drops repeats.
  const PackedFootprint own = footprint_of(*this, now, object, arranged.notes);
  // Copies share the original's mesh and transform, so its measurement serves for each of them.
  // They come after the members, and the split of the placements below depends on that.
  for (const std::string& name : names) prints.push_back({name, own.size, own.offset});
  LayoutPlan plan = plan_layout_of(*this, now, *plate, prints, true);

  const std::shared_ptr<const StagedChanges> before = now.pending;
  try {
    stage_member_placements(*this, project, members, prints, plan.placements);
    StagedChange change;
    change.kind = Kind::copy;
    change.objectid = std::string(objectid);
    change.count = count;
    change.names = std::move(names);
    change.offset = own.offset;
    // Skips the members' placements. With 3 members and 2 copies, placements 0 to 2 have moved the
    // members and 3 and 4 are kept for the copies.
    change.placements.assign(plan.placements.begin() + static_cast<std::ptrdiff_t>(members.size()),
                             plan.placements.end());
    const auto on_new = std::count_if(change.placements.begin(), change.placements.end(),
                                      [](const Placement& placement) { return placement.plate.is_new(); });
    change.old_value = "1 of it";
    change.new_value = std::to_string(count) + " more, placed by arranging" +
                       (on_new > 0 ? " (" + std::to_string(on_new) + " on new plates)" : "");
    change.label = "Copies of " + object.name;
    change.source = stage_source();
    // Read afresh, since the member moves were staged just above. Starting from `now.pending`
    // would lose them.
    StagedChanges changes = *pending();
    changes.push_back(std::move(change));
    replace_pending(std::move(changes));
  } catch (...) {
    replace_pending(*before);
    throw;
  }
  arranged.count = count;
  arranged.notes.insert(arranged.notes.end(), plan.notes.begin(), plan.notes.end());
  return arranged;
}

bool ProjectSession::stage_remove(std::string_view objectid) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  const View now = view();
  const ProjectObject& object = object_in(*now.loaded, objectid);
  // Asking again for a removal already staged changes nothing and returns false.
  if (staged_for(*now.pending, objectid, Kind::remove)) return false;
  const std::vector<const ProjectObject*> objects = distinct_objects(*now.loaded);
  // Objects already staged to go do not count as staying. With only A and B in the project,
  // removing A is refused once B is staged for removal.
  const bool another_stays = std::any_of(objects.begin(), objects.end(), [&](const ProjectObject* other) {
    return other->id != objectid && !staged_for(*now.pending, other->id, Kind::remove);
  });
  if (!another_stays)
    throw ProjectError(object.name +
                       " is the last object; a project cannot be saved with no object in it. Add or copy something "
                       "first, or start a new print job instead.");
  StagedChanges changes = *now.pending;
  // Drops the object's other staged changes, such as moves and copies, since the save would have
  // no object left to apply them to.
  std::erase_if(changes, [&](const StagedChange& staged) { return staged.objectid == objectid; });
  StagedChange change;
  change.kind = Kind::remove;
  change.objectid = std::string(objectid);
  change.old_value = "in the project";
  change.new_value = "removed";
  change.label = "Remove " + object.name;
  change.source = stage_source();
  changes.push_back(std::move(change));
  replace_pending(std::move(changes));
  return true;
}

std::vector<std::string> ProjectSession::removed_ids() const {
  std::vector<std::string> ids;
  // The local pointer keeps this list alive during the loop, even if the pending changes are
  // replaced meanwhile.
  std::shared_ptr<const StagedChanges> staged = pending();
  for (const StagedChange& change : *staged)
    if (change.kind == Kind::remove) ids.push_back(change.objectid);
  return ids;
}

// ---- Imports ----------------------------------------------------------------------------------------

ProjectSession::Added ProjectSession::stage_add_model(std::string_view model_path, const std::string& slicer_exe,
                                                      std::string_view plate_id) {
  // If the staging below throws, the source is destroyed on the way out and takes the built file
  // with it.
  ImportSource source = build_import(model_path, slicer_exe);
  return stage_import(std::move(source), plate_id);
}

// Has the slicer's builder turn the model into a project file in the staging folder. Nothing is
// staged here; the returned source owns the file until `stage_import` takes it over.
ProjectSession::ImportSource ProjectSession::build_import(std::string_view model_path,
                                                          const std::string& slicer_exe) const {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  std::string trimmed = text::strip_whitespace(model_path);
  // Pasted paths often come in quotes. The loop also removes nested pairs and the spaces between
  // them, and the size check keeps a single quote character from being taken for a pair.
  while (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
    trimmed = text::strip_whitespace(std::string_view(trimmed).substr(1, trimmed.size() - 2));
  const std::string slicer = slicer_name().empty() ? "this slicer" : slicer_name();
  if (!builder_)
    throw ProjectError("Adding a model file to a project is not available with " + slicer +
                       " yet. Add the model in the slicer's own window, save, and reload the project here.");
  const std::filesystem::path model(trimmed);
  std::optional<platform::FileInfo> info;
  try {
    // A path that is empty or cannot be examined leaves `info` empty and ends in the same "not
    // found" message as a missing file.
    if (!trimmed.empty()) info = platform::info_if_present(files(), model);
  } catch (const std::exception&) {
  }
  if (!info || !info->is_regular) throw ProjectError("The model file " + trimmed + " was not found.");
  if (!is_model_file_name(model))
    throw ProjectError("The model file " + model.filename().string() +
                       " is not one the slicer's engine reads: it takes STL, STEP and OBJ files.");
  if (slicer_exe.empty()) throw ProjectError("The slicer program path is not set - see Settings.");
  // Checked before the build, so no slicer run is spent on a project that can no longer take the
  // result.
  refuse_if_stale("adding a model");
  if (loaded()->plates.empty()) throw ProjectError("This project has no plate to add to.");

  const std::filesystem::path staging = backup_dir() / "staging";
  try {
    files().create_folders(staging);
  } catch (const std::exception& error) {
    throw ProjectError("The folder for the imported model could not be made (" + std::string(error.what()) + ").");
  }
  // A name no source has yet. Two imports built at once may still pick the same one; the builder
  // never replaces a file, and takes the next free name then.
  std::filesystem::path target;
  // The number of pending changes is just a starting guess; the loop counts up until the name is
  // free. With 2 changes pending and number 2 taken, the name ends in -3.
  for (std::size_t number = pending()->size();; ++number) {
    target = staging / ("import-" + model.stem().string() + "-" + std::to_string(number) + ".3mf");
    if (!platform::info_if_present(files(), target)) break;
  }
  // The model is not centred on the plate here, because `stage_import` finds its place by packing.
  BuiltProject built = builder_->create_project(slicer_exe, path(), {model}, target, {.centre_on_plate = false});
  // Uses the path the builder reports, which can differ from the one asked for when that name was
  // taken in the meantime.
  return ImportSource(built.target, model.filename().string(), files());
}

ProjectSession::Added ProjectSession::stage_import(ImportSource source, std::string_view plate_id) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  // Asked again because building and staging are separate calls, and the project on disk may have
  // changed between them.
  refuse_if_stale("adding a model");
  const View now = view();
  const LoadedProject& project = *now.loaded;
  if (project.plates.empty()) throw ProjectError("This project has no plate to add to.");
  const PlateKey plate = PlateKey::existing(chosen_plate(project, plate_id));

  // The built file is opened as a project of its own, so its objects are listed and measured by
  // the same code as this project's.
  ProjectSession imported(source.path(), SessionParts{.catalog = &catalog(), .files = &files()});
  const View theirs = imported.view();
  const std::vector<const ProjectObject*> new_objects = distinct_objects(*theirs.loaded);
  if (new_objects.empty()) throw ProjectError("The model file produced no object.");

  Added added;
  const std::vector<const ProjectObject*> members = plate_members(now, plate, whole_project_plate(project, plate));
  std::vector<PackedFootprint> prints;
  for (const ProjectObject* member : members) prints.push_back(footprint_of(*this, now, *member, added.notes));
  StagedChange change;
  change.kind = Kind::add_model;
  for (const ProjectObject* object : new_objects) {
    // Measured through the imported session and its view, because the object ids belong to that
    // file and may also occur in this project.
    PackedFootprint print = footprint_of(imported, theirs, *object, added.notes);
    // Ids, names, offsets and later the placements run in parallel, one entry per imported object.
    // The save refuses the change if their lengths differ.
    change.source_ids.push_back(object->id);
    change.names.push_back(object->name);
    change.offsets.push_back(print.offset);
    prints.push_back(std::move(print));
  }
  // Plate size, keep-out area and used slots come from this project, not from the imported file.
  LayoutPlan plan = plan_layout_of(*this, now, plate, prints, true);

  const std::shared_ptr<const StagedChanges> before = now.pending;
  try {
    stage_member_placements(*this, project, members, prints, plan.placements);
    // Only the path is stored, so the file must stay in place until the save reads it again.
    change.import_path = source.path().string();
    change.placements.assign(plan.placements.begin() + static_cast<std::ptrdiff_t>(members.size()),
                             plan.placements.end());
    change.old_value = "not in the project";
    change.new_value = "added and placed by arranging";
    change.label = "Add " + source.model_name();
    change.source = stage_source();
    added.names = change.names;
    // Taken after the member moves were staged, so that they are kept along with the import.
    StagedChanges changes = *pending();
    changes.push_back(std::move(change));
    replace_pending(std::move(changes));
  } catch (...) {
    replace_pending(*before);
    throw;
  }
  // The staged change now depends on the file, so the source gives it up. On any throw before this
  // point the source still owns the file and deletes it.
  source.release();
  added.notes.insert(added.notes.end(), plan.notes.begin(), plan.notes.end());
  return added;
}

// ---- The save's object step -------------------------------------------------------------------------

void ProjectSession::write_object_operations(const View& now, ProjectTriple& triple,
                                             const std::map<int, std::string>& created) const {
  const LoadedProject& project = *now.loaded;
  // The plates as they will stand after all staged changes, so positions match the file being
  // written and not the saved grid.
  const std::vector<PlannedPlate> layout = layout_of(now);
  auto plate_id_of = [&](const PlateKey& key) -> std::string {
    if (!key.is_new()) return key.plate_id;
    // `created` maps the slots used while staging to the ids of the new plates written for this
    // save, so those plates must exist before this step runs.
    auto found = created.find(*key.slot);
    if (found == created.end()) throw ProjectError("A new plate for the copies was not created, so nothing was written.");
    return found->second;
  };
  // The item translation for a plate-local centre: the plate's planned corner (the save writes
  // final positions, plate shifts included) + centre - offset.
  auto place = [&](const std::string& objectid, const Placement& placement, const Spot& offset) {
    std::optional<PlateOrigin> origin = origin_in(layout, placement.plate);
    // A plate that the planned layout gives no corner for falls back to its saved one. A new plate
    // has no saved corner and goes on to the world origin.
    if (!origin && !placement.plate.is_new())
      if (std::optional<std::size_t> index = plate_index(project, placement.plate.plate_id))
        origin = plate_origin_at(project.grid, *index);
    const PlateOrigin corner = origin.value_or(PlateOrigin{0, 0});
    triple.model_xml = set_item_translation(triple.model_xml, objectid, corner.x + placement.centre.x - offset.x,
                                            corner.y + placement.centre.y - offset.y);
  };
  // Copies land on their first placement's plate; the others move to theirs.
  auto add_objects = [&](const ProjectTriple& from, const std::string& source_id, int count,
                         const std::vector<Placement>& placements, const std::vector<Spot>& offsets,
                         const CopyNameFn& name_fn) {
    // Guards the reads below: the first placement must exist, and each copy needs a placement and
    // an offset of its own.
    if (count < 1 || placements.size() != static_cast<std::size_t>(count) || offsets.size() != placements.size())
      throw ProjectError("A staged copy or import lost its placements, so nothing was written. Discard it and stage it "
                         "again.");
    const std::string first_plate = plate_id_of(placements.front().plate);
    // For copies within the project, `from` is the same object as `triple`. The call has returned
    // before `triple` is overwritten on the next line, and `from` is not read after that.
    CopyResult result = copy_bambu(triple, from, source_id, count, first_plate, name_fn);
    triple = std::move(result.triple);
    for (std::size_t i = 0; i < result.new_ids.size(); ++i) {
      const std::string plate = plate_id_of(placements[i].plate);
      // Rewrites the plate membership only; the position is set separately by the line below.
      if (plate != first_plate) triple.ms_xml = move_instance_bambu(triple.ms_xml, result.new_ids[i], plate);
      place(result.new_ids[i], placements[i], offsets[i]);
    }
  };

  // The changes are applied in staging order, each working on the XML the previous one left. A
  // copy still finds its source, because staging a removal drops that object's copies.
  for (const StagedChange& change : *now.pending) {
    switch (change.kind) {
      case Kind::copy: {
        const ProjectObject& object = object_in(project, change.objectid);
        const std::string base = object.name.empty() ? "object" : object.name;
        // Numbering starts at 1, so k = 1 takes the first staged name. Past the end of the list a
        // name is made up from the object's own, such as "Cube (copy 3)".
        CopyNameFn name_fn = [&](int k) {
          if (k >= 1 && static_cast<std::size_t>(k) <= change.names.size()) return change.names[k - 1];
          return base + " (copy " + std::to_string(k) + ")";
        };
        // One offset is repeated for each copy, since they all have the shape and transform of the
        // original.
        add_objects(triple, change.objectid, change.count, change.placements,
                    std::vector<Spot>(change.placements.size(), change.offset), name_fn);
        break;
      }
      case Kind::remove:
        triple = remove_bambu(std::move(triple), change.objectid);
        break;
      case Kind::add_model: {
        std::shared_ptr<const LoadedProject> source;
        try {
          ProjectSession imported(change.import_path, SessionParts{.catalog = &catalog(), .files = &files()});
          // The shared pointer keeps the loaded data alive after the imported session closes at
          // the end of this block.
          source = imported.loaded();
        } catch (const ProjectError& error) {
          throw ProjectError("The imported model of \"" + change.label + "\" could not be read back (" + error.what() +
                             "), so nothing was written. Discard that change and add the model again.");
        }
        const ProjectTriple from(source->entries, std::string(source->model_xml), std::string(source->ms_xml));
        const std::size_t n = change.source_ids.size();
        // Checked before the loop indexes the parallel lists and before any object of this import
        // is added.
        if (change.names.size() != n || change.placements.size() != n || change.offsets.size() != n)
          throw ProjectError("The staged change \"" + change.label +
                             "\" lost its placements, so nothing was written. Discard it and add the model again.");
        for (std::size_t i = 0; i < n; ++i) {
          const std::string& name = change.names[i];
          // Each imported object is added as a single copy taken from the other file, with its own
          // placement and its staged name, so one import may spread over several plates.
          add_objects(from, change.source_ids[i], 1, {change.placements[i]}, {change.offsets[i]},
                      [&](int) { return name; });
        }
        break;
      }
      // The other kinds neither add nor take away objects, so this step passes over them.
      default:
        break;
    }
  }
}

}  // namespace tolvane::project
