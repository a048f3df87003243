// Object operations in the file: the text surgery that writes one staged change into a project,
// in either layout. Copying an object, removing it, importing one from another project, adding an
// empty plate, moving an object's plate membership, and setting or shifting an item's translation.
// The session decides what to do and when; this module only edits texts. Everything is pure: each
// function takes the texts (or a triple) and returns new ones, and reads or writes no file.
//
// Insertions follow the slicer's own indentation, so a file stays one the slicer could have
// written; everything an operation does not touch stays byte for byte. Each refusal is a
// ProjectError whose words a user reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/packing.hpp"
#include "project/project_triple.hpp"

namespace tolvane::project {

// The 3MF core relationship type of a model part, which every sub-file's relationship carries.
inline constexpr std::string_view MODEL_RELATIONSHIP_TYPE = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
inline constexpr std::string_view MODEL_RELS_ENTRY = "3D/_rels/3dmodel.model.rels";
// The PrusaSlicer layout's object configuration.
inline constexpr std::string_view PRUSA_MODEL_CONFIG_ENTRY = "Metadata/Slic3r_PE_model.config";

// The highest id of any `object` element in the main model and in every entry whose name begins
// "3D/Objects/" and ends ".model" (entries that are not UTF-8 are skipped), or 0.
std::int64_t max_object_id(const ProjectTriple& triple);

// A UUID in the slicer's shape: when `pattern` starts with eight hexadecimal digits and a hyphen,
// `index` as eight lower-case hexadecimal digits followed by the hyphen and the rest of `pattern`
// ("00000002-61cb-..." with 11 gives "0000000b-61cb-..."); otherwise a random version 4 UUID.
std::string uuid_like(std::string_view pattern, std::int64_t index);
// A random version 4 UUID.
std::string random_uuid();

// Names copy k (from 1) of a copied object.
using CopyNameFn = std::function<std::string(int)>;

struct CopyResult {
  ProjectTriple triple;
  // The new build object ids, in copy order.
  std::vector<std::string> new_ids;
};

// Copies build object `objectid` of `src` `count` times into `dst` (src may be a copy of dst, for
// duplicating, or another project, for importing), each a full object of its own: its own
// sub-files (each source sub-file copied once per copy, the meshes its components name given new
// ids and UUIDs, the others dropped), its main-file object and item (with the source item's
// transform), model settings block, membership record on plate `plate_id`, and assemble lines.
// Throws ProjectError: "Object <id> was not found in the model to copy from.", "The mesh file
// <path> of object <id> is missing from the project.", "The mesh of object <id> was not found.",
// "No plate <plate id> in this project."
CopyResult copy_bambu(ProjectTriple dst, const ProjectTriple& src, std::string_view objectid, int count,
                      std::string_view plate_id, const CopyNameFn& name_fn);

// The triple without build object `objectid`: its main-file object block and every item of it,
// its model settings blocks, membership records and assemble lines, and the sub-files (with their
// relationships) that no remaining object names. Meshes inline in the main model stay.
ProjectTriple remove_bambu(ProjectTriple dst, std::string_view objectid);

struct NewPlate {
  std::string ms_xml;
  std::string plate_id;
};
// The model settings with one more, empty plate (after the last one), carrying the first plate's
// filament map, and the new plate's id.
NewPlate add_plate_bambu(std::string_view ms_xml);

// The model settings with the object's membership record moved to the end of plate `plate_id`.
// Throws ProjectError: "Object <id> has no plate membership entry - save the project from the
// slicer once and try again.", "No plate <plate id> in this project."
std::string move_instance_bambu(std::string_view ms_xml, std::string_view objectid, std::string_view plate_id);

// The PrusaSlicer layout: meshes inline in the main model, one configuration block per object.
// copy_prusa throws "Object <id> was not found in the model to copy from."; remove_prusa also
// removes the instance objects that only point at the removed one, and their items.
CopyResult copy_prusa(ProjectTriple dst, const ProjectTriple& src, std::string_view objectid, int count,
                      const CopyNameFn& name_fn);
ProjectTriple remove_prusa(ProjectTriple dst, std::string_view objectid);

// Sets X and Y (and Z when given) of the object's item translation. An object placed by several
// items moves as one: the first item gets the position and the others shift by the same
// difference. Throws ProjectError "Object <id> has no placement entry." when no item of the object
// has twelve numbers, or when a number is not finite.
std::string set_item_translation(std::string_view model_xml, std::string_view objectid, double x, double y,
                                 std::optional<double> z = std::nullopt);
// Adds (dx, dy) to the translation of every item of the object; no item, no change.
std::string shift_item(std::string_view model_xml, std::string_view objectid, double dx, double dy);

// The references of the project that lead nowhere, in plain words: build items and components
// naming an object the main model lacks, components naming a missing mesh file, plate records and
// assemble lines naming an object the model lacks. Empty when every one resolves. Objects inside
// mesh files are not opened: a save never changes what they hold.
std::vector<std::string> dangling_references(const ProjectTriple& triple);

// One footprint's place after spill packing: the plate index (0 first) and the plate-local centre.
struct SpillSpot {
  int plate = 0;
  geometry::Spot spot;
  bool operator==(const SpillSpot&) const = default;
};
// The one-plate packing: spots for all the footprints in their order, or nothing when they do not
// all fit.
using ArrangeFn = std::function<std::optional<std::vector<geometry::Spot>>(
    std::span<const geometry::Footprint>, double plate_w, double plate_d, std::optional<geometry::KeepOut>)>;
// Spreads the footprints over as many plates as they need: largest first, each plate taking the
// longest leading run of the remaining ones that fits. One place per footprint, in the given
// order. Throws ProjectError "A footprint of <w> by <d> mm does not fit a <W> by <D> mm plate at
// all." when the largest remaining one does not fit alone.
std::vector<SpillSpot> spill_arrange(std::span<const geometry::Footprint> sizes, double plate_w, double plate_d,
                                     std::optional<geometry::KeepOut> keepout, const ArrangeFn& arrange_fn);
// The same with the packing of geometry::arrange_rects.
std::vector<SpillSpot> spill_arrange(std::span<const geometry::Footprint> sizes, double plate_w, double plate_d,
                                     std::optional<geometry::KeepOut> keepout = std::nullopt);

}  // namespace tolvane::project
