// The object configuration of a PrusaSlicer project ("Metadata/Slic3r_PE_model.config"): per
// object its name, how many copies print from its one mesh, and its per-object setting overrides,
// as metadata lines before the object's first volume.
//
// Edited as text, like the other project files: only the lines an edit names change, and
// everything else keeps its bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project_error.hpp"

namespace tolvane::prusa {

struct ObjectEntry {
  std::string id;
  // "object {id}" when the file gives none.
  std::string name;
  // Copies printed from the one mesh.
  int instances = 1;
  // Every other object-level line (the extruder included), in file order, values unescaped; a key
  // given twice keeps its last value at its first place.
  std::vector<std::pair<std::string, std::string>> overrides;
};

// The objects in document order.
std::vector<ObjectEntry> object_entries(std::string_view xml);

// The object has no block to hold its settings.
class NoObjectBlock : public ProjectError {
 public:
  explicit NoObjectBlock(std::string_view object_id);
};

// The XML with one object-level line of object `object_id` set: an empty value removes every line
// of the key; an existing line is rewritten in place; a new line goes right after the name line
// (or first in the object) with two blanks of indentation. Throws NoObjectBlock.
std::string set_object_metadata(std::string_view xml, std::string_view object_id, std::string_view key,
                                std::string_view value);

// Every object and volume name cut to its bare file name: the engine names an object after the
// model file's whole path, the slicer's window after the file alone.
std::string rename_objects_to_basenames(std::string_view xml);

}  // namespace tolvane::prusa
