// The staging side of the project session: changes the user asks for, kept until saved.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "project/project_session.hpp"
#include "project_error.hpp"
#include "text/json_text.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;
using Kind = StagedChange::Kind;

// Whether a newer change `b` replaces the staged change `a` (same kind and target).
bool same_target(const StagedChange& a, const StagedChange& b) {
  // Both plate moves count as one kind here, so this test must come before the kind comparison: a
  // staged replate and a newer replate_new of the same object would otherwise both stay in the
  // list.
  auto plate_move = [](Kind kind) { return kind == Kind::replate || kind == Kind::replate_new; };
  if (plate_move(a.kind) && plate_move(b.kind)) {
    // A move to a new plate replaces any plate move of the object; a move to an existing plate
    // replaces moves to existing plates and a staged move to a new one.
    return a.objectid == b.objectid;
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::setting: return a.key == b.key;
    case Kind::object_setting: return a.objectid == b.objectid && a.key == b.key;
    case Kind::filament_map: return a.plate_id == b.plate_id;
    case Kind::preset: return a.scope == b.scope && a.filament_index == b.filament_index;
    case Kind::extruder:
    case Kind::move:
    case Kind::rotate:
    case Kind::scale:
    case Kind::orient: return a.objectid == b.objectid;
    default: return false;  // copies, removals and imports have no target
  }
}

}  // namespace

// Refuses on a read-only project before it touches the list, then drops staged changes with the
// same target and appends the new one. A replaced change therefore moves to the end: with A and B
// staged, a newer A gives B, A.
void ProjectSession::stage_replacing(StagedChange change) {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  change.source = stage_source();
  // pending() gives out a list that must not be edited in place, so the edit is made on a copy and
  // handed over in one step.
  StagedChanges changes = *pending();
  std::erase_if(changes, [&](const StagedChange& staged) { return same_target(staged, change); });
  changes.push_back(std::move(change));
  replace_pending(std::move(changes));
}

// `like` needs just its kind and the fields same_target compares for that kind. The list is
// replaced when something was removed; otherwise it is left alone.
void ProjectSession::unstage(const StagedChange& like) {
  StagedChanges changes = *pending();
  std::size_t before = changes.size();
  std::erase_if(changes, [&](const StagedChange& staged) { return same_target(staged, like); });
  if (changes.size() != before) replace_pending(std::move(changes));
}

// Returns true when a change was staged and false when the value equals the saved one, in which
// case an earlier staged change of the key is dropped too. Unknown keys and lists of the wrong
// length throw before anything is staged.
bool ProjectSession::stage_setting(std::string_view key, const Json& new_value) {
  std::shared_ptr<const LoadedProject> project = loaded();
  auto saved = project->settings.find(key);
  if (saved == project->settings.end())
    throw ProjectError("No setting named " + std::string(key) +
                       " exists in this project. Tolvane never invents new keys, because the slicer would ignore or "
                       "reject them.");
  Json value;
  if (saved->is_array()) {
    if (!new_value.is_array()) throw ProjectError(std::string(key) + " is a per-filament list setting.");
    if (new_value.size() != saved->size())
      throw ProjectError(std::string(key) + " needs exactly " + std::to_string(saved->size()) +
                         " values (one per filament slot); got " + std::to_string(new_value.size()) + ".");
    value = Json::array();
    for (const Json& item : new_value) value.push_back(text::json_as_text(item));
  } else {
    value = text::json_as_text(new_value);
  }
  StagedChange change;
  change.kind = Kind::setting;
  change.key = std::string(key);
  if (value == *saved) {
    unstage(change);
    return false;
  }
  change.old_value = *saved;
  change.new_value = std::move(value);
  change.label = "Setting " + std::string(key);
  stage_replacing(std::move(change));
  return true;
}

// An empty `new_value` removes the override and other text sets it. The result is true when a
// change was staged, or when a removal withdrew a staged one; setting the saved value again
// returns false even if that drops a staged change.
bool ProjectSession::stage_object_setting(std::string_view objectid, std::string_view key, std::string_view new_value) {
  std::optional<ProjectObject> object;
  for (const ProjectObject& candidate : objects())
    if (candidate.id == objectid) object = candidate;
  if (!object) throw ProjectError("No object with id " + std::string(objectid) + ".");
  const Overrides saved = object_overrides(objectid);
  const std::string label(catalog().label_for(key));
  StagedChange change;
  change.kind = Kind::object_setting;
  change.objectid = std::string(objectid);
  change.key = std::string(key);

  if (new_value.empty()) {
    if (saved.contains(key)) {
      change.old_value = saved[std::string(key)];
      change.new_value = "";
      change.label = "Remove the " + label + " override from " + object->name;
      stage_replacing(std::move(change));
      return true;
    }
    // With no saved override there is nothing to remove from the project, so a staged one is
    // withdrawn instead. The list's size before and after tells whether there was one.
    const std::size_t before = pending()->size();
    unstage(change);
    return pending()->size() != before;
  }

  std::shared_ptr<const LoadedProject> project = loaded();
  auto in_project = project->settings.find(key);
  if (in_project == project->settings.end() && !saved.contains(key))
    throw ProjectError("No setting named " + std::string(key) +
                       " exists in this project, so it cannot be overridden per object.");
  if (in_project != project->settings.end() && in_project->is_array())
    throw ProjectError(std::string(key) + " is a per-filament list setting and cannot be overridden per object.");
  if (saved.contains(key) && text::json_as_text(saved[std::string(key)]) == new_value) {
    unstage(change);
    return false;
  }
  // `in_project` is read here when there is no saved override, and the check above has then made
  // sure that the key is in the project settings. The old value is in that case a phrase such as
  // "project value 0.2", not a bare value.
  change.old_value = saved.contains(key) ? saved[std::string(key)] : Json("project value " + text::json_as_text(*in_project));
  change.new_value = std::string(new_value);
  change.label = label + " for " + object->name + " only";
  stage_replacing(std::move(change));
  return true;
}

std::optional<StagedChange> ProjectSession::discard_pending(std::size_t index) {
  StagedChanges changes = *pending();
  if (index >= changes.size()) return std::nullopt;
  StagedChange removed = changes[index];
  changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(index));
  replace_pending(std::move(changes));
  return removed;
}

std::vector<std::string> ProjectSession::discard_many(const std::vector<std::size_t>& indexes) {
  StagedChanges changes = *pending();
  // The set sorts the indexes and drops repeats, which would otherwise erase a second, unrelated
  // change: with five changes, 3, 1, 3, 9 becomes 1, 3. Labels come back in list order, not in the
  // order asked for.
  std::set<std::size_t> chosen;
  for (std::size_t index : indexes)
    if (index < changes.size()) chosen.insert(index);
  std::vector<std::string> labels;
  for (std::size_t index : chosen) labels.push_back(changes[index].label);
  // From the highest position down, so the others stay where they were.
  for (auto index = chosen.rbegin(); index != chosen.rend(); ++index)
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(*index));
  if (!chosen.empty()) replace_pending(std::move(changes));
  return labels;
}

std::vector<std::string> ProjectSession::discard_all() {
  std::vector<std::size_t> every(pending()->size());
  std::iota(every.begin(), every.end(), std::size_t{0});
  return discard_many(every);
}

std::optional<ProjectSession::InfillConflict> ProjectSession::infill_conflict() const {
  const SessionConstants& constants = this->constants();
  std::string density = text::json_as_text(effective_setting(constants.DENSITY_KEY));
  std::string pattern = text::json_as_text(effective_setting(constants.PATTERN_KEY));
  // Trailing percent signs and spaces come off a view, so "100 %" is read as 100 while `density`
  // keeps its full text for the result.
  std::string_view number = density;
  while (!number.empty() && (number.back() == '%' || number.back() == ' ')) number.remove_suffix(1);
  std::optional<double> value = text::plain_number(text::strip_whitespace(number));
  // Exactly 100 already counts as solid. A density that is not a plain number, or an empty
  // pattern, gives no conflict.
  if (!value || *value < 100 || pattern.empty()) return std::nullopt;
  const auto& solid = constants.SOLID_OK_PATTERNS;
  if (std::find(solid.begin(), solid.end(), pattern) != solid.end()) return std::nullopt;
  return InfillConflict{pattern, density};
}

std::vector<std::string> ProjectSession::advice() const {
  std::optional<InfillConflict> conflict = infill_conflict();
  if (!conflict) return {};
  std::string pattern = text::ascii_lower(conflict->pattern);
  if (!pattern.empty() && pattern[0] >= 'a' && pattern[0] <= 'z') pattern[0] = static_cast<char>(pattern[0] - 'a' + 'A');
  return {pattern + " infill pattern doesn't support 100% density."};
}

std::string ProjectSession::default_infill_density() const {
  const std::string fallback = "15%";
  // A staged process preset takes precedence over the one named in the project's settings.
  std::string profile = staged_preset("process");
  if (profile.empty()) profile = text::json_as_text(loaded()->settings.value("print_settings_id", Json()));
  if (slicer_exe().empty() || profile.empty() || !presets()) return fallback;
  try {
    ResolvedPreset values = presets()->resolve_preset(slicer_exe(), "process", profile);
    auto density = values.find(constants().DENSITY_KEY);
    if (density == values.end()) return fallback;
    // A list gives its first item; the empty check is needed because front() on an empty list is
    // undefined.
    Json value = density->is_array() ? (density->empty() ? Json() : density->front()) : *density;
    std::string text = text::json_as_text(value);
    return text.empty() ? fallback : text;
  } catch (const ProjectError&) {
    return fallback;
  }
}

std::optional<ProjectSession::UnitConflict> ProjectSession::unit_conflict() const {
  std::shared_ptr<const StagedChanges> staged = pending();
  for (const StagedChange& change : *staged) {
    // answer_unit sets unit_confirmed, which keeps an answered value from being reported again.
    // List values are not strings and are passed over.
    if (change.kind != Kind::setting || change.unit_confirmed || !change.new_value.is_string()) continue;
    if (!catalog().mm_or_percent_keys().contains(change.key)) continue;
    std::string value = text::strip_whitespace(change.new_value.get<std::string>());
    if (value.ends_with('%')) continue;
    std::optional<double> number = text::plain_number(value);
    // The first match ends the search: "150" is reported, while "100" and "150%" are not.
    if (number && *number > 100) return UnitConflict{change.key, change.new_value.get<std::string>()};
  }
  return std::nullopt;
}

// For a staged "150", answering percent stores "150%"; otherwise the number stays and is marked as
// confirmed. The change keeps its place, old value and label. Nothing is returned when no setting
// change with this key is staged.
std::optional<std::string> ProjectSession::answer_unit(std::string_view key, bool as_percent) {
  StagedChanges changes = *pending();
  for (StagedChange& change : changes) {
    if (change.kind != Kind::setting || change.key != key) continue;
    std::string value = text::strip_whitespace(text::json_as_text(change.new_value));
    if (as_percent) value += "%";
    change.new_value = value;
    change.unit_confirmed = true;
    // `change` refers into the list that is moved away here, so the loop must end at once; `value`
    // is a separate string and can still be returned.
    replace_pending(std::move(changes));
    return value;
  }
  return std::nullopt;
}

}  // namespace tolvane::project
