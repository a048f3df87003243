/*
 * Checks how mesh geometry is scanned out of model XML held as text. parse_mesh reads the vertices
 * and triangles of one object, components_of lists what an object is built from, and
 * shape_of_object joins the two by fetching component meshes from the zip entries. Each test
 * builds its XML as strings, well formed or damaged, and compares the numbers that come back.
 */
#include "project/mesh_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "project_error.hpp"

namespace tolvane::project {
namespace {

using geometry::Mesh;
using geometry::Vec3;
using ::testing::ElementsAre;

// The four vertices differ in notation: an exponent, a plus sign, single quotes and a tab after
// the tag name all have to read as plain numbers. The extra attributes land on the first vertex
// only.
std::string tetrahedron_object(const std::string& id, const std::string& extra_vertex_attributes = "") {
  return "<object id=\"" + id + "\" type=\"model\"><mesh><vertices>"
         "<vertex x=\"0\" y=\"0\" z=\"0\"" + extra_vertex_attributes + "/>"
         "<vertex x=\"1e1\" y=\"0\" z=\"-1e-17\"/>"
         "<vertex\tx='0' y=\"+10\" z=\"0\"/>"
         "<vertex x=\"0\" y=\"0\" z=\"10.5\"/>"
         "</vertices><triangles>"
         "<triangle v1=\"0\" v2=\"2\" v3=\"1\" pid=\"1\"/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/>"
         "<triangle v1=\"1\" v2=\"2\" v3=\"3\"/><triangle v1=\"2\" v2=\"0\" v3=\"3\"/>"
         "</triangles></mesh></object>";
}

TEST(MeshText, ScansVerticesAndTrianglesOfTheRightObjectOnly) {
  // Object 20 stands before object 2, so a search by the first digit alone would stop at the wrong
  // object.
  std::string text = tetrahedron_object("20") + tetrahedron_object("2", " p:extra=\"1\"");
  Mesh mesh = parse_mesh(text, "2");
  ASSERT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.vertices[1], (Vec3{10, 0, -1e-17}));
  EXPECT_EQ(mesh.vertices[2], (Vec3{0, 10, 0}));
  EXPECT_THAT(mesh.triangles, ElementsAre(std::array<std::uint32_t, 3>{0, 2, 1}, std::array<std::uint32_t, 3>{0, 1, 3},
                                          std::array<std::uint32_t, 3>{1, 2, 3}, std::array<std::uint32_t, 3>{2, 0, 3}));
  // An id that is not there gives an empty mesh, not an exception.
  EXPECT_TRUE(parse_mesh(text, "3").empty());
  // Attributes in another order are not a vertex of the shape.
  EXPECT_EQ(parse_mesh("<object id=\"1\"><vertex y=\"1\" x=\"2\" z=\"3\"/></object>", "1").vertices.size(), 0u);
}

// Tags opened and never closed are read past in one pass (one search each took minutes).
TEST(MeshText, TagsNeverClosedCostOnePass) {
  std::string vertices;
  for (const char* tag : {"<vertex ", "<triangle ", "<component "}) {
    std::string run;
    for (int i = 0; i < 150000; ++i) run += tag;
    vertices += run;
  }
  const std::string text =
      "<object id=\"1\"><mesh><vertices>" + vertices + "/></vertices></mesh></object>" + tetrahedron_object("9");
  EXPECT_TRUE(parse_mesh(text, "1").empty());
  EXPECT_EQ(parse_mesh(text, "9").vertices.size(), 4u);
  // None of the component tags has an objectid, so the list falls back to one entry that names the
  // object itself.
  EXPECT_THAT(components_of(text, "1"), ElementsAre(::testing::Field(&Component::object_id, "1")));
}

TEST(MeshText, UnreadableNumbersAreAProblemInPlainWords) {
  // 1e999 is past the range of a double, and 1,5 has a comma for a decimal point; each must throw,
  // not read as a partial number.
  for (const char* bad : {"abc", "nan", "inf", "1e999", "", "1,5"}) {
    std::string text = "<object id=\"1\"><vertex x=\"" + std::string(bad) + "\" y=\"0\" z=\"0\"/></object>";
    EXPECT_THROW(parse_mesh(text, "1"), ProjectError) << bad;
  }
  EXPECT_THROW(parse_mesh("<object id=\"1\"><triangle v1=\"-1\" v2=\"0\" v3=\"0\"/></object>", "1"), ProjectError);
}

TEST(MeshText, ShapeJoinsComponentsWithTheirTransforms) {
  const std::string model =
      "<object id=\"5\" type=\"model\"><components>"
      "<component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>"
      "<component p:path=\"/3D/Objects/object_1.model\" objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 10 0 0\"/>"
      "<component p:path=\"/3D/Objects/missing.model\" objectid=\"1\"/>"
      "<component p:path=\"/3D/Objects/object_1.model\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>"
      "</components></object>";
  zip::ZipEntries entries;
  entries.set("3D/Objects/object_1.model", tetrahedron_object("1") + tetrahedron_object("2"));
  auto components = components_of(model, "5");
  ASSERT_EQ(components.size(), 3u);  // the one without objectid is skipped
  EXPECT_EQ(components[1].entry, "3D/Objects/object_1.model");
  EXPECT_FALSE(components[2].transform.has_value());

  Mesh shape = shape_of_object(model, entries, "5");
  ASSERT_EQ(shape.vertices.size(), 8u);
  EXPECT_EQ(shape.vertices[5], (Vec3{20, 0, -1e-17}));  // second half shifted by 10 in X
  // Indices of the second mesh move up by the four vertices before it: {0, 2, 1} becomes {4, 6,
  // 5}.
  EXPECT_EQ(shape.triangles[4], (std::array<std::uint32_t, 3>{4, 6, 5}));

  zip::ZipEntries none;
  // Component files that are not among the entries are left out, so nothing remains here.
  EXPECT_TRUE(shape_of_object(model, none, "5").empty());
}

TEST(MeshText, InlineMeshAndBadTrianglesAndBadTransforms) {
  std::string model = tetrahedron_object("7");
  model.insert(model.find("</triangles>"), "<triangle v1=\"0\" v2=\"1\" v3=\"4\"/>");  // names vertex 4 of 4
  zip::ZipEntries entries;
  Mesh shape = shape_of_object(model, entries, "7");
  EXPECT_EQ(shape.vertices.size(), 4u);
  EXPECT_EQ(shape.triangles.size(), 4u);
  // The first transform has 11 numbers where 12 are needed, the second a letter among its 12; both
  // components stay, without a transform.
  auto components = components_of(
      "<object id=\"9\"><component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 5\"/>"
      "<component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 x 5 5\"/></object>",
      "9");
  ASSERT_EQ(components.size(), 2u);
  EXPECT_FALSE(components[0].transform.has_value());
  EXPECT_FALSE(components[1].transform.has_value());
  EXPECT_EQ(components[0].entry, "");
}

}  // namespace
}  // namespace tolvane::project
