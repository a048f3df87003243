// The settings the pre-flight checks read, taken from one view of a session through a key table:
// switches, numbers, the overhang threshold, and per plate whether it prints one object at a time
// and in spiral vase mode.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/preflight_keys.hpp"
#include "project/project_session.hpp"

namespace tolvane::analysis {

// The plate an object will be on after the save.
struct ObjectPlate {
  // An existing plate's id; empty for a plate the save will create.
  std::string id;
  // A plate the save creates: its slot.
  std::optional<int> slot;
  // Whether the plate is in the project's plate list (and so may have settings of its own).
  bool listed = false;

  friend bool operator==(const ObjectPlate&, const ObjectPlate&) = default;
};

// The overhang threshold in degrees, and whether it came from the file (else it is the usual
// DEFAULT_THRESHOLD_DEG because the file's could not be read or was out of range).
struct Threshold {
  double degrees = 45;
  bool from_file = false;
};

class PreflightSettings {
 public:
  PreflightSettings(const project::ProjectSession& session, const project::ProjectSession::View& now,
                    const PreflightKeys& keys);

  const PreflightKeys& keys() const { return keys_; }
  const std::vector<project::ProjectObject>& objects() const { return now_.loaded->objects; }
  const std::vector<project::Plate>& plates() const { return now_.loaded->plates; }

  // The project-wide value of a role, as text: the first spelling present whose value is a text
  // or a non-empty list (its first element).
  std::optional<std::string> text(PreflightKeys::Spellings role) const;
  // The project-wide number of a role: the first spelling whose value reads as a finite number.
  std::optional<double> number(PreflightKeys::Spellings role) const;
  // Whether a project-wide switch is on.
  bool switch_on(PreflightKeys::Spellings role) const;

  // Supports for one object: its own override of the switch when it has one, else the project's.
  bool supports_on(const std::string& objectid) const;
  // The threshold for one object: its own override when it has one, else the project's.
  Threshold threshold(const std::string& objectid) const;

  // The object's plate, staged moves to other plates laid over the saved membership; nothing
  // for an object on no plate.
  std::optional<ObjectPlate> plate_of(const std::string& objectid) const;
  // Whether objects on this plate (nothing: on no plate) print one at a time.
  bool by_object(const std::optional<ObjectPlate>& plate) const;
  // Whether this plate prints in spiral vase mode.
  bool spiral(const std::optional<ObjectPlate>& plate) const;
  // Whether any plate, or the project as a whole, prints one object at a time / in spiral vase.
  bool any_by_object() const;
  bool any_spiral() const;

 private:
  const project::Plate* listed_plate(const std::optional<ObjectPlate>& plate) const;

  const project::ProjectSession& session_;
  const project::ProjectSession::View& now_;
  const PreflightKeys& keys_;
  std::map<std::string, std::optional<ObjectPlate>, std::less<>> plates_of_;
  bool project_by_object_ = false;
  bool project_spiral_ = false;
};

// A switch text: on when, trimmed and lower-cased, it is "1", "true", "yes" or "on".
bool is_on(std::string_view text);

}  // namespace tolvane::analysis
