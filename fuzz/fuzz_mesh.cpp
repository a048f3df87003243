// The mesh reader over model texts: only finite numbers come out, every kept triangle names a
// vertex of its own shape, and a broken number is a ProjectError, never a crash.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "geometry/mesh.hpp"
#include "project/mesh_text.hpp"
#include "project_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    geometry::Mesh mesh = project::parse_mesh(text, "1");
    for (const auto& vertex : mesh.vertices)
      FUZZ_CHECK(std::isfinite(vertex[0]) && std::isfinite(vertex[1]) && std::isfinite(vertex[2]), "a coordinate is not finite");
  } catch (const ProjectError&) {
  }
  zip::ZipEntries entries;
  entries.set("3D/Objects/object_1.model", std::string(text));
  const std::string model =
      "<object id=\"5\"><components><component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\" "
      "transform=\"1 0 0 0 1 0 0 0 1 1e300 0 0\"/><component objectid=\"1\"/></components></object>" +
      std::string(text);
  try {
    geometry::Mesh shape = project::shape_of_object(model, entries, "5");
    for (const auto& triangle : shape.triangles)
      for (auto corner : triangle) FUZZ_CHECK(corner < shape.vertices.size(), "a triangle names a missing vertex");
  } catch (const ProjectError&) {
  }
  return 0;
}
