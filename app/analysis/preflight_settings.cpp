/*
 * Resolves the settings that pre-flight checks ask about, for the project, a plate or an object.
 * The constructor does the shared work once: it lays staged plate moves over the loaded plates and
 * reads the project-wide sequence and spiral values, which the per-plate questions fall back on.
 * Other questions go to the session each time, and every value passes from JSON to text before it
 * is read as a number or switch. Session, view and key table are held by reference and must
 * outlive the object.
 */
#include "analysis/preflight_settings.hpp"

#include <algorithm>

#include "analysis/preflight.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::analysis {
namespace {

using Json = nlohmann::ordered_json;
using project::StagedChange;

std::string lower_trimmed(std::string_view value) { return text::ascii_lower(text::strip_whitespace(value)); }

// A setting's value as text: a text itself, a number or switch as the file would write it, a list
// by its first element.
std::optional<std::string> text_of(const Json& value, bool list_allowed = true) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return text::shortest_number(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // Passing false stops the descent after one level: [0.2, 0.3] gives "0.2", while [[0.2]] gives
  // nothing. Later elements are not tried when the first has no text.
  if (list_allowed && value.is_array() && !value.empty()) return text_of(value.front(), false);
  return std::nullopt;
}

std::optional<double> number_of(std::string_view value) { return text::plain_number(text::strip_whitespace(value)); }

// The threshold text read as degrees; a trailing "%" is dropped because some profiles write one.
std::optional<double> degrees_of(std::string_view value) {
  std::string text = text::strip_whitespace(value);
  // Both "45%" and "45 %" read as 45, since number_of strips the space left before the sign.
  if (!text.empty() && text.back() == '%') text.pop_back();
  return number_of(text);
}

// The first spelling the object overrides, with its text.
std::optional<std::string> override_of(const project::Overrides& overrides, PreflightKeys::Spellings role) {
  for (std::string_view key : role) {
    auto found = overrides.find(key);
    if (found == overrides.end()) continue;
    // A null, an object or an empty list does not end the search, but an empty string does,
    // because it counts as text.
    if (std::optional<std::string> value = text_of(*found)) return value;
  }
  return std::nullopt;
}

}  // namespace

bool is_on(std::string_view text) {
  const std::string value = lower_trimmed(text);
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

PreflightSettings::PreflightSettings(const project::ProjectSession& session, const project::ProjectSession::View& now,
                                     const PreflightKeys& keys)
    : session_(session), now_(now), keys_(keys) {
  // If two plates list the same object, try_emplace keeps the first of them.
  for (const project::Plate& plate : now.loaded->plates)
    for (const std::string& id : plate.object_ids) plates_of_.try_emplace(id, ObjectPlate{plate.id, std::nullopt, true});
  // Staged moves run after the loaded plates and in their own order, so the last move of an object
  // decides its plate.
  for (const StagedChange& change : *now.pending) {
    if (change.kind == StagedChange::Kind::replate) {
      // A target absent from the loaded plates is still recorded, but as unlisted, so its
      // questions are answered with the project's values.
      const bool listed = std::any_of(now.loaded->plates.begin(), now.loaded->plates.end(),
                                      [&](const project::Plate& plate) { return plate.id == change.target; });
      plates_of_[change.objectid] = ObjectPlate{change.target, std::nullopt, listed};
    } else if (change.kind == StagedChange::Kind::replate_new) {
      plates_of_[change.objectid] = ObjectPlate{"", change.slot, false};
    }
  }
  const std::optional<std::string> sequence = text(keys.sequence);
  // The switch form counts only "1" as by object, which a JSON true also becomes in text_of; the
  // other form compares the name without regard to case.
  if (sequence)
    project_by_object_ = keys.sequence_is_switch ? text::strip_whitespace(*sequence) == "1"
                                                 : lower_trimmed(*sequence) == BY_OBJECT;
  project_spiral_ = switch_on(keys.spiral);
}

std::optional<std::string> PreflightSettings::text(PreflightKeys::Spellings role) const {
  for (std::string_view key : role)
    if (std::optional<std::string> value = text_of(session_.effective_setting(now_, key))) return value;
  return std::nullopt;
}

std::optional<double> PreflightSettings::number(PreflightKeys::Spellings role) const {
  // Unlike text(), a value that is present but not a number passes the search on: "auto" under the
  // first spelling and "0.2" under the second give 0.2.
  for (std::string_view key : role) {
    std::optional<std::string> value = text_of(session_.effective_setting(now_, key));
    if (!value) continue;
    if (std::optional<double> read = number_of(*value)) return read;
  }
  return std::nullopt;
}

bool PreflightSettings::switch_on(PreflightKeys::Spellings role) const {
  std::optional<std::string> value = text(role);
  return value && is_on(*value);
}

bool PreflightSettings::supports_on(const std::string& objectid) const {
  if (std::optional<std::string> own = override_of(session_.effective_object_overrides(now_, objectid), keys_.enable_support))
    return is_on(*own);
  return switch_on(keys_.enable_support);
}

Threshold PreflightSettings::threshold(const std::string& objectid) const {
  std::optional<double> degrees;
  // An object's own override ends the matter even when it cannot be read: the result is then the
  // default, not the project's threshold.
  if (std::optional<std::string> own = override_of(session_.effective_object_overrides(now_, objectid), keys_.threshold)) {
    degrees = degrees_of(*own);
  } else {
    for (std::string_view key : keys_.threshold) {
      std::optional<std::string> value = text_of(session_.effective_setting(now_, key));
      // The assignment inside the condition is intended; the loop ends at the first spelling that
      // reads as a number, before its range is checked.
      if (value && (degrees = degrees_of(*value))) break;
    }
  }
  // Both bounds are excluded, so 0 and 90 give the default and 0.5 is kept.
  if (degrees && *degrees > 0 && *degrees < 90) return {*degrees, true};
  return {DEFAULT_THRESHOLD_DEG, false};
}

std::optional<ObjectPlate> PreflightSettings::plate_of(const std::string& objectid) const {
  auto found = plates_of_.find(objectid);
  if (found == plates_of_.end()) return std::nullopt;
  return found->second;
}

// Null tells by_object() and spiral() to use the project's value. The pointer leads into the
// view's plate list and is valid only as long as that list.
const project::Plate* PreflightSettings::listed_plate(const std::optional<ObjectPlate>& plate) const {
  if (!plate || !plate->listed) return nullptr;
  for (const project::Plate& listed : plates())
    if (listed.id == plate->id) return &listed;
  return nullptr;
}

bool PreflightSettings::by_object(const std::optional<ObjectPlate>& plate) const {
  const project::Plate* listed = listed_plate(plate);
  // A blank plate value inherits from the project. Any other text decides alone, so an unknown
  // word means not by object even when the project says otherwise.
  if (listed && !text::strip_whitespace(listed->print_sequence).empty())
    return lower_trimmed(listed->print_sequence) == BY_OBJECT;
  return project_by_object_;
}

bool PreflightSettings::spiral(const std::optional<ObjectPlate>& plate) const {
  const project::Plate* listed = listed_plate(plate);
  if (listed && !text::strip_whitespace(listed->spiral_mode).empty()) return is_on(listed->spiral_mode);
  return project_spiral_;
}

bool PreflightSettings::any_by_object() const {
  if (project_by_object_) return true;
  // Each plate goes through by_object(), so its own value and the project fallback follow the same
  // rule as for a single object.
  return std::any_of(plates().begin(), plates().end(), [&](const project::Plate& plate) {
    return by_object(ObjectPlate{plate.id, std::nullopt, true});
  });
}

bool PreflightSettings::any_spiral() const {
  if (project_spiral_) return true;
  return std::any_of(plates().begin(), plates().end(),
                     [&](const project::Plate& plate) { return spiral(ObjectPlate{plate.id, std::nullopt, true}); });
}

}  // namespace tolvane::analysis
