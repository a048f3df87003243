/*
 * Reads and edits the per-object settings XML of PrusaSlicer projects. Most tests work on one
 * small hand-written text with two objects, and one reads the entry out of real project archives.
 * The edits return a new text and leave their input alone, so a test can chain them and compare
 * the outcome with the text it started from.
 */
#include "prusa/model_config.hpp"

#include "prusa/config_text.hpp"

#include <gtest/gtest.h>

#include "support/helper_programs.hpp"
#include "zip/archive.hpp"

namespace tolvane::prusa {
namespace {

// Object 1 holds the awkward cases: character references in its name, a repeated layer_height, and
// a volume with a line marked as type "object". Object 12 has no metadata and no copy count, and
// its id begins with the other's, so matching an id by its prefix would confuse the two.
constexpr std::string_view TWO_OBJECTS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
    " <object id=\"1\" instances_count=\"2\">\n"
    "  <metadata type=\"object\" key=\"name\" value=\"Bob&apos;s &lt;cube&gt; &amp; co&#46;stl\"/>\n"
    "  <metadata type=\"object\" key=\"extruder\" value=\"1\"/>\n"
    "  <metadata type=\"object\" key=\"layer_height\" value=\"0.1\"/>\n"
    "  <metadata type=\"object\" key=\"layer_height\" value=\"0.15\"/>\n"
    "  <volume firstid=\"0\" lastid=\"11\">\n"
    "   <metadata type=\"volume\" key=\"name\" value=\"C:\\models\\part.stl\"/>\n"
    "   <metadata type=\"object\" key=\"fill_density\" value=\"99%\"/>\n"
    "  </volume>\n </object>\n"
    " <object id=\"12\">\n  <volume firstid=\"0\" lastid=\"1\">\n  </volume>\n </object>\n"
    "</config>\n";

TEST(PrusaModelConfig, ObjectEntriesReadNamesCopiesAndOverrides) {
  std::vector<ObjectEntry> objects = object_entries(TWO_OBJECTS);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].id, "1");
  // Named references and the numeric &#46;, a full stop, are both decoded.
  EXPECT_EQ(objects[0].name, "Bob's <cube> & co.stl");
  EXPECT_EQ(objects[0].instances, 2);
  // The volume's lines are not the object's; a repeated key keeps its last value.
  EXPECT_EQ(objects[0].overrides,
            (std::vector<std::pair<std::string, std::string>>{{"extruder", "1"}, {"layer_height", "0.15"}}));
  EXPECT_EQ(objects[1].id, "12");
  // With no name line the name is made from the id, and with no instances_count the object counts
  // as one copy.
  EXPECT_EQ(objects[1].name, "object 12");
  EXPECT_EQ(objects[1].instances, 1);
  EXPECT_TRUE(objects[1].overrides.empty());
}

TEST(PrusaModelConfig, TheSlicersOwnFilesRead) {
  struct Case {
    std::string fixture;
    int instances;
  };
  // The duplicated project still holds a single object entry; its three copies appear only in the
  // instance count.
  for (const Case& c : std::vector<Case>{{"prusa/cube.3mf", 1}, {"prusa/duplicated.3mf", 3}}) {
    auto archive = zip::ZipArchive::open(testing::fixture_path(c.fixture));
    std::vector<ObjectEntry> objects = object_entries(archive.read(MODEL_CONFIG_ENTRY));
    ASSERT_EQ(objects.size(), 1u) << c.fixture;
    EXPECT_EQ(objects[0].name, "Bob's <cube> & co.stl");
    EXPECT_EQ(objects[0].instances, c.instances) << c.fixture;
  }
}

TEST(PrusaModelConfig, SettingAnOverrideInsertsChangesAndRemovesOneLine) {
  const std::string before(TWO_OBJECTS);
  // Object 1 has no fill_density of its own, only its volume has, so this must insert a line
  // rather than change the volume's 99%. The new line goes right after the name line.
  const std::string inserted = set_object_metadata(before, "1", "fill_density", "25%");
  const std::string name_line = "co&#46;stl\"/>";
  EXPECT_NE(inserted.find(name_line + "\n  <metadata type=\"object\" key=\"fill_density\" value=\"25%\"/>\n"),
            std::string::npos)
      << inserted;
  // The line exists now, so its value is replaced in place. Quotes, angle brackets and the
  // ampersand must be escaped, or the value would break out of its attribute.
  const std::string changed = set_object_metadata(inserted, "1", "fill_density", "a \"<&>\" b");
  EXPECT_NE(changed.find("key=\"fill_density\" value=\"a &quot;&lt;&amp;&gt;&quot; b\"/>"), std::string::npos);
  // Reading decodes the escapes again, so the value survives the round trip. It is the first
  // override because its line stands directly after the name, which is not listed as an override.
  EXPECT_EQ(object_entries(changed)[0].overrides.front(),
            (std::pair<std::string, std::string>{"fill_density", "a \"<&>\" b"}));
  // Removing it leaves the block as it was; the volume's line of the same key is not the object's.
  EXPECT_EQ(set_object_metadata(changed, "1", "fill_density", ""), before);
  // Every line of a repeated key goes; changing one changes the first.
  const std::string removed = set_object_metadata(before, "1", "layer_height", "");
  // Searching the whole text is enough here, as no other object or volume has a layer_height line.
  EXPECT_EQ(removed.find("key=\"layer_height\""), std::string::npos);
  EXPECT_NE(set_object_metadata(before, "1", "layer_height", "0.3").find("value=\"0.3\"/>\n  <metadata type=\"object\" "
                                                                          "key=\"layer_height\" value=\"0.15\""),
            std::string::npos);
  // An object without a name line gets the new line first in its block.
  EXPECT_NE(set_object_metadata(before, "12", "extruder", "2")
                .find("<object id=\"12\">\n  <metadata type=\"object\" key=\"extruder\" value=\"2\"/>\n  <volume"),
            std::string::npos);
}

TEST(PrusaModelConfig, AnObjectWithoutABlockIsRefusedInPlainWords) {
  // The first text has no object 3 at all; in the second it is a self-closing element, which has
  // no inside to put a line into. Both are refused the same way.
  for (std::string_view xml : {TWO_OBJECTS, std::string_view("<config>\n <object id=\"3\"/>\n</config>\n")}) {
    try {
      set_object_metadata(xml, "3", "extruder", "1");
      // Reached only if no exception was thrown; without it the test would pass when the call
      // wrongly succeeds.
      FAIL() << "object 3 has no block";
    } catch (const NoObjectBlock& error) {
      EXPECT_STREQ(error.what(),
                   "Object 3 has no settings block in this project - save it from PrusaSlicer once and try again.");
    }
  }
}

TEST(PrusaModelConfig, NamesAreCutToTheirFileNames) {
  // The volume's name is a Windows path, C:\models\part.stl, and is cut after its last backslash.
  // Volume names are therefore shortened as well as object names.
  const std::string renamed = rename_objects_to_basenames(TWO_OBJECTS);
  EXPECT_NE(renamed.find("key=\"name\" value=\"part.stl\""), std::string::npos);
  // A name that is already bare keeps its bytes, references and all.
  EXPECT_NE(renamed.find("Bob&apos;s &lt;cube&gt; &amp; co&#46;stl"), std::string::npos);
  // Here the path uses forward slashes and its file name holds a reference. The &amp; has to stay
  // escaped in the shortened name, since a bare ampersand is not valid in XML.
  const std::string path_name = "<object id=\"1\">\n  <metadata type=\"object\" key=\"name\" value=\"/home/a/b &amp; c.stl\"/>";
  EXPECT_EQ(rename_objects_to_basenames(path_name),
            "<object id=\"1\">\n  <metadata type=\"object\" key=\"name\" value=\"b &amp; c.stl\"/>");
}

}  // namespace
}  // namespace tolvane::prusa
