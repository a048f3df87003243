// Object shapes read out of a project's model texts. Reading goes by a straight scan for the
// vertex and triangle tags (model texts reach 1.7 GB), never through a document tree. Everything
// here is pure: the project session caches what it reads, one parse per object per load.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/transforms.hpp"
#include "zip/entries.hpp"

namespace tolvane::project {

// One mesh piece of a build object.
struct Component {
  std::string entry;  // the entry holding the mesh; empty when it is the model entry itself
  std::string object_id;
  std::optional<geometry::Transform12> transform;
};

// The components of build object `objectid`: its inline mesh first (when it has one), then each
// self-closing component element with an objectid, its p:path (leading "/" removed) and its
// transform when that holds exactly twelve numbers.
std::vector<Component> components_of(std::string_view model_xml, std::string_view objectid);

// The vertices and triangles of mesh object `mesh_object_id`; empty when it is not there. Throws
// ProjectError when a coordinate or index is not a finite number.
geometry::Mesh parse_mesh(std::string_view model_text, std::string_view mesh_object_id);

// The whole mesh of build object `objectid` in its own item coordinates: component transforms
// applied, the build item's transform not. Components whose entry is missing or not UTF-8, or
// whose mesh is empty, are skipped; triangles naming a vertex beyond their component are dropped.
// Empty when no readable mesh exists. Throws ProjectError for unreadable numbers.
geometry::Mesh shape_of_object(std::string_view model_xml, const zip::ZipEntries& entries, std::string_view objectid);

}  // namespace tolvane::project
