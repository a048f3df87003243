/*
 * Checks how copy_prusa and remove_prusa edit a project's model text and model configuration.
 * Small builder functions produce XML fragments, which model() and config() join, so an expected
 * result is the same builders called with the fragments that should remain or be added. A test
 * wraps archive entries and a model text in a ProjectTriple, runs the operation and compares the
 * texts of the returned triple. Most comparisons are by whole text, so indentation and line ends
 * are tested as well. The last test writes its results to disk and has the slicer load them, when
 * it is installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "project/object_ops.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "support/helper_programs.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "zip/archive.hpp"
#include "zip/writer.hpp"
#include "support/refusal.hpp"

namespace tolvane::project {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A project as PrusaSlicer 2.5 saves it: object 1 a mesh printed twice (object 2 is its second
// instance, a component naming it), object 3 another mesh.
std::string mesh_object(const std::string& id, const std::string& x = "20") {
  // Besides the id, the x of the second vertex is what tells meshes apart, so a test can see whose
  // mesh was copied: 20 marks the cube, 7 the tetra. The fragment starts with its indent and ends
  // with a line end, so fragments can be joined with a plain plus.
  return "  <object id=\"" + id + "\" type=\"model\">\n"
         "   <mesh>\n"
         "    <vertices>\n"
         "     <vertex x=\"0\" y=\"0\" z=\"0\"/>\n"
         "     <vertex x=\"" + x + "\" y=\"0\" z=\"0\"/>\n"
         "     <vertex x=\"0\" y=\"20\" z=\"0\"/>\n"
         "    </vertices>\n"
         "    <triangles>\n"
         "     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
         "    </triangles>\n"
         "   </mesh>\n"
         "  </object>\n";
}

// An object without a mesh of its own: its one component names the object given in of. That may be
// another instance object, so chains can be built.
std::string instance_object(const std::string& id, const std::string& of) {
  return "  <object id=\"" + id + "\" type=\"model\">\n"
         "   <components>\n"
         "    <component objectid=\"" + of + "\"/>\n"
         "   </components>\n"
         "  </object>\n";
}

// The last three of the twelve transform numbers are the position, here x, y and a height of 0;
// the nine before them are the identity. A copied item can thus be recognised by its x and y.
std::string item(const std::string& id, const std::string& x, const std::string& y) {
  return "  <item objectid=\"" + id + "\" transform=\"1 0 0 0 1 0 0 0 1 " + x + " " + y + " 0\" printable=\"1\"/>\n";
}

// Both arguments are joined fragments that end in a line end, or empty for an empty section. The
// closing tags follow directly, so a fragment without its line end would shift the layout that the
// tests compare.
std::string model(const std::string& objects, const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
         "xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\">\n"
         " <metadata name=\"Application\">PrusaSlicer-2.5.0</metadata>\n"
         " <resources>\n" + objects + " </resources>\n <build>\n" + items + " </build>\n</model>\n";
}

// The values go into the attributes as given, so a caller has to pass text that is already
// escaped, as the tetra's name is. firstid and lastid are both 0 because the mesh has a single
// triangle.
std::string config_block(const std::string& id, const std::string& count, const std::string& name,
                         const std::string& volume_name) {
  return " <object id=\"" + id + "\" instances_count=\"" + count + "\">\n"
         "  <metadata type=\"object\" key=\"name\" value=\"" + name + "\"/>\n"
         "  <volume firstid=\"0\" lastid=\"0\">\n"
         "   <metadata type=\"volume\" key=\"name\" value=\"" + volume_name + "\"/>\n"
         "   <mesh edges_fixed=\"0\" degenerate_facets=\"0\" facets_removed=\"0\" facets_reversed=\"0\" "
         "backwards_edges=\"0\"/>\n"
         "  </volume>\n"
         " </object>\n";
}

std::string config(const std::string& blocks) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n" + blocks + "</config>\n";
}

// These constants are built from one another and initialised from top to bottom, so a new one has
// to stand below those it uses. The ids in use are 1, 2 and 3, which makes 4 the first id a copy
// can get.
const std::string CUBE = mesh_object("1");
const std::string TETRA = mesh_object("3", "7");
// The count of 2 covers object 1 and its instance object 2, which has no block of its own.
const std::string CUBE_CONFIG = config_block("1", "2", "cube.stl", "cube.stl");
const std::string TETRA_CONFIG = config_block("3", "1", "tetra &amp; co", "tetra.stl");
// Items 1 and 2 share x 90 and differ in y, 77 against 103, so a copy placed at 90, 77 shows that
// the item of object 1 was followed and not that of its instance.
const std::string MODEL = model(CUBE + instance_object("2", "1") + TETRA,
                                 item("1", "90", "77") + item("2", "90", "103") + item("3", "40", "40"));
const std::string CONFIG = config(CUBE_CONFIG + TETRA_CONFIG);

// A test hands the model text to ProjectTriple separately, and that text may differ from the MODEL
// stored here; results are read from model_xml.
zip::ZipEntries prusa_entries(const std::string& model_config = CONFIG) {
  zip::ZipEntries entries;
  entries.set(std::string(MODEL_ENTRY), MODEL);
  entries.set(std::string(PRUSA_MODEL_CONFIG_ENTRY), model_config);
  return entries;
}

// A missing entry gives a text that no configuration here equals, so it can be told apart from an
// entry that is present but empty.
std::string config_of(const ProjectTriple& triple) {
  const std::string* found = triple.find(PRUSA_MODEL_CONFIG_ENTRY);
  return found ? *found : "(none)";
}

using testing::refusal;

// The name holds an ampersand, angle brackets and quotes, so it shows whether a copy's name is
// escaped on its way into the configuration. k counts the copies from 1: two copies are expected
// to end in 1 and 2.
const CopyNameFn NAMES = [](int k) { return "Cube & <part> \"" + std::to_string(k) + "\""; };

// Each copy is the mesh object alone (not its instance object), with the id after the highest,
// placed by the source's item, and a configuration block of one instance under its own name.
TEST(ObjectOpsPrusa, CopiesAMeshObjectAfterItsSiblings) {
  zip::ZipEntries entries = prusa_entries();
  ProjectTriple triple(entries, MODEL, "");
  // The same triple serves as destination and source, which makes this a copy within one project.
  CopyResult copied = copy_prusa(triple, triple, "1", 2, NAMES);
  EXPECT_THAT(copied.new_ids, ElementsAre("4", "5"));
  // The copies follow the last object and the last item instead of standing beside object 1.
  EXPECT_EQ(copied.triple.model_xml,
            model(CUBE + instance_object("2", "1") + TETRA + mesh_object("4") + mesh_object("5"),
                  item("1", "90", "77") + item("2", "90", "103") + item("3", "40", "40") + item("4", "90", "77") +
                      item("5", "90", "77")));
  // The copies' blocks say one instance although the source's block says 2, because object 2 is
  // not copied with them. The volume keeps the name cube.stl; the new name goes to the object
  // alone.
  EXPECT_EQ(config_of(copied.triple),
            config(CUBE_CONFIG + TETRA_CONFIG +
                   config_block("4", "1", "Cube &amp; &lt;part&gt; &quot;1&quot;", "cube.stl") +
                   config_block("5", "1", "Cube &amp; &lt;part&gt; &quot;2&quot;", "cube.stl")));
  EXPECT_EQ(copied.triple.ms_xml, "");
  // The source triple is a value: it is left as it was.
  EXPECT_EQ(triple.model_xml, MODEL);
  EXPECT_EQ(config_of(triple), CONFIG);
}

// Importing: the object comes from another project and takes the id after the destination's
// highest; the source's configuration block comes with it when the destination has a configuration.
TEST(ObjectOpsPrusa, ImportsFromAnotherProject) {
  zip::ZipEntries entries = prusa_entries();
  ProjectTriple src(entries, MODEL, "");
  zip::ZipEntries dst_entries;
  // The destination uses the single id 7, so the import has to become 8 and neither keep its 3 nor
  // take 4, the next id in the source.
  dst_entries.set(std::string(PRUSA_MODEL_CONFIG_ENTRY), config(config_block("7", "1", "peg", "peg.stl")));
  const std::string dst_model = model(mesh_object("7", "3"), item("7", "10", "10"));
  ProjectTriple dst(dst_entries, dst_model, "");
  // The destination comes first and the source second; swapped, object 3 would be looked for in
  // the wrong project.
  CopyResult imported = copy_prusa(dst, src, "3", 1, [](int) { return std::string("tetra"); });
  EXPECT_THAT(imported.new_ids, ElementsAre("8"));
  // The mesh with x 7 and the place 40, 40 come from the source unchanged; the new number replaces
  // the id in both the object and the item.
  EXPECT_EQ(imported.triple.model_xml,
            model(mesh_object("7", "3") + mesh_object("8", "7"), item("7", "10", "10") + item("8", "40", "40")));
  EXPECT_EQ(config_of(imported.triple),
            config(config_block("7", "1", "peg", "peg.stl") + config_block("8", "1", "tetra", "tetra.stl")));

  // A plain model without a configuration gets none.
  zip::ZipEntries bare;
  // The source still has a configuration block here, so this shows that the destination decides
  // whether one is written.
  CopyResult plain = copy_prusa(ProjectTriple(bare, dst_model, ""), src, "3", 1, NAMES);
  EXPECT_EQ(config_of(plain.triple), "(none)");
  EXPECT_TRUE(plain.triple.names().empty());
  EXPECT_THAT(plain.triple.model_xml, HasSubstr("<object id=\"8\""));
}

// The copy's configuration: whatever the block held, one instance and the copy's name; a block
// without a name line gets one first in the object.
TEST(ObjectOpsPrusa, TheCopysConfigurationBlockHoldsOneInstanceAndItsName) {
  // This block has no name line, counts five instances and carries an extruder setting, which show
  // in turn that the name is inserted, the count is reset and other settings are carried over.
  const std::string unnamed = " <object id=\"3\" instances_count=\"5\">\n"
                              "  <metadata type=\"object\" key=\"extruder\" value=\"2\"/>\n"
                              "  <volume firstid=\"0\" lastid=\"0\"/>\n"
                              " </object>\n";
  zip::ZipEntries entries = prusa_entries(config(CUBE_CONFIG + unnamed));
  CopyResult copied = copy_prusa(ProjectTriple(entries, MODEL, ""), ProjectTriple(entries, MODEL, ""), "3", 1,
                                 [](int) { return std::string("peg"); });
  // The source's block stays as it was, without a name and with its count of 5. In the copy the
  // name line goes before the extruder line.
  EXPECT_EQ(config_of(copied.triple), config(CUBE_CONFIG + unnamed +
                                             " <object id=\"4\" instances_count=\"1\">\n"
                                             "  <metadata type=\"object\" key=\"name\" value=\"peg\"/>\n"
                                             "  <metadata type=\"object\" key=\"extruder\" value=\"2\"/>\n"
                                             "  <volume firstid=\"0\" lastid=\"0\"/>\n"
                                             " </object>\n"));
}

// Removing a mesh object takes PrusaSlicer's instance objects of it along (a component naming a
// missing object makes the slicer refuse the file), with every item and configuration block.
TEST(ObjectOpsPrusa, RemovesAnObjectWithItsInstanceObjects) {
  struct Case {
    std::string objectid;
    std::string model;
    std::string config;
  };
  // An id that is not in the model, 9, is no error for a removal: both texts come back unchanged,
  // whereas copy_prusa refuses the same id. Removing object 2 leaves the configuration as it was,
  // since that object has no block.
  const Case cases[] = {
      {"1", model(TETRA, item("3", "40", "40")), config(TETRA_CONFIG)},
      {"3", model(CUBE + instance_object("2", "1"), item("1", "90", "77") + item("2", "90", "103")),
       config(CUBE_CONFIG)},
      // An instance object alone: the mesh object it names stays.
      {"2", model(CUBE + TETRA, item("1", "90", "77") + item("3", "40", "40")), CONFIG},
      {"9", MODEL, CONFIG},
  };
  zip::ZipEntries entries = prusa_entries();
  for (const Case& c : cases) {
    // Each case starts from a new triple over the same entries, so no removal builds on the one
    // before.
    ProjectTriple removed = remove_prusa(ProjectTriple(entries, MODEL, ""), c.objectid);
    EXPECT_EQ(removed.model_xml, c.model) << c.objectid;
    EXPECT_EQ(config_of(removed), c.config) << c.objectid;
  }
}

// An object placed twice by items of its own loses both; an instance object of an instance object
// goes too, so no component is left naming a removed object.
TEST(ObjectOpsPrusa, RemovesEveryItemAndInstancesOfInstances) {
  // Object 4 names object 2, which names object 1, so the removal has to follow the references two
  // steps: 1 takes 2, and 2 takes 4. Of the five items, the two of object 1 and those of 2 and 4
  // go, and the item of object 3 is left.
  const std::string text = model(CUBE + instance_object("2", "1") + instance_object("4", "2") + TETRA,
                                 item("1", "90", "77") + item("2", "90", "103") + item("3", "40", "40") +
                                     item("4", "5", "5") + item("1", "9", "9"));
  zip::ZipEntries entries = prusa_entries();
  ProjectTriple removed = remove_prusa(ProjectTriple(entries, text, ""), "1");
  EXPECT_EQ(removed.model_xml, model(TETRA, item("3", "40", "40")));
}

// Windows line ends and a file on one line keep their shape through a copy and a removal.
TEST(ObjectOpsPrusa, KeepsTheLayoutOfTheFile) {
  // Turns each line feed into a carriage return and line feed. Applied to the expected text as
  // well, it makes a lone line feed in an inserted fragment fail the comparison.
  auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  zip::ZipEntries entries;
  {
    const std::string two = crlf(model(CUBE + TETRA, item("1", "90", "77") + item("3", "40", "40")));
    CopyResult copied = copy_prusa(ProjectTriple(entries, two, ""), ProjectTriple(entries, two, ""), "1", 1, NAMES);
    EXPECT_EQ(copied.triple.model_xml,
              crlf(model(CUBE + TETRA + mesh_object("4"),
                         item("1", "90", "77") + item("3", "40", "40") + item("4", "90", "77"))));
    EXPECT_EQ(remove_prusa(ProjectTriple(entries, two, ""), "1").model_xml,
              crlf(model(TETRA, item("3", "40", "40"))));
  }
  {
    // With no line ends around the elements, a copy has to follow its source's end tag directly;
    // an added line end or indent would fail the comparison.
    const std::string one_line = "<model><resources><object id=\"1\" type=\"model\"><mesh/></object></resources>"
                                 "<build><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 5 0\"/></build></model>";
    CopyResult copied =
        copy_prusa(ProjectTriple(entries, one_line, ""), ProjectTriple(entries, one_line, ""), "1", 1, NAMES);
    EXPECT_EQ(copied.triple.model_xml,
              "<model><resources><object id=\"1\" type=\"model\"><mesh/></object><object id=\"2\" "
              "type=\"model\"><mesh/></object></resources><build><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 5 "
              "0\"/><item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 5 5 0\"/></build></model>");
    // Removing the copy gives back the starting text exactly, so the removal takes no neighbouring
    // character along and leaves none behind.
    EXPECT_EQ(remove_prusa(ProjectTriple(entries, copied.triple.model_xml, ""), "2").model_xml, one_line);
  }
}

TEST(ObjectOpsPrusa, RefusalsSayWhatIsWrong) {
  zip::ZipEntries entries = prusa_entries();
  const ProjectTriple source(entries, MODEL, "");
  // Returns an action that runs later in the loop. The text and the id are captured by value
  // because they must outlive this call, while entries lives as long as the test. The destination
  // is the usual model, so a refusal comes from the source text or the id.
  auto copy_from = [&](const std::string& text, const std::string& objectid, int count = 1) {
    return [&entries, text, objectid, count] {
      copy_prusa(ProjectTriple(entries, MODEL, ""), ProjectTriple(entries, text, ""), objectid, count, NAMES);
    };
  };
  // The reverse of copy_from: the source is fixed and gives object 3, so a refusal comes from the
  // destination text or the count.
  auto copy_into = [&](const std::string& text, int count = 1) {
    return [&entries, &source, text, count] { copy_prusa(ProjectTriple(entries, text, ""), source, "3", count, NAMES); };
  };
  // Object 1 exists but no item places it, so there is no position for a copy to take; the refusal
  // is the same as for an unknown id.
  const std::string no_item = model(CUBE, "");
  // The next object opens before object 1 closes. The end tag that follows belongs to object 3 and
  // must not be taken as the end of object 1, or a removal would take object 3 along.
  const std::string unclosed = " <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n" + TETRA +
                               " </resources>\n <build>\n" + item("1", "0", "0") + item("3", "0", "0") + " </build>\n";
  // A copy into this model would need 2147483648, one more than the largest id. From 2147483646
  // one copy still fits and a second does not, so a request for two is refused as a whole.
  const std::string at_the_top = model(mesh_object("2147483647"), "");
  const std::string near_the_top = model(mesh_object("2147483646"), "");
  struct Case {
    std::function<void()> action;
    std::string message;
  };
  // The id containing a quote and a type attribute would match the start of object 1's tag if it
  // were pasted into a search text, so this case shows that ids are compared whole.
  const Case cases[] = {
      {copy_from(MODEL, "9"), "Object 9 was not found in the model to copy from."},
      {copy_from(no_item, "1"), "Object 1 was not found in the model to copy from."},
      {copy_from(MODEL, "1\" type=\"model"), "Object 1\" type=\"model was not found in the model to copy from."},
      {copy_from(unclosed, "1"), "Object 1 has no end in the model; the project file is damaged."},
      {[&] { remove_prusa(ProjectTriple(entries, unclosed, ""), "1"); },
       "Object 1 has no end in the model; the project file is damaged."},
      {copy_into(at_the_top),
       "This project's object numbers have reached the largest the slicer reads (2147483647), so no object can be "
       "added to it."},
      {copy_into(near_the_top, 2),
       "This project's object numbers have reached the largest the slicer reads (2147483647), so no object can be "
       "added to it."},
      {copy_into("<model><build></build></model>"),
       "The model has no resources section to add a copy to; the project file is damaged."},
      {copy_into("<model><resources></resources></model>"),
       "The model has no build section to place a copy in; the project file is damaged."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.action), c.message);
  // The last id the slicer reads is still given.
  EXPECT_THAT(copy_prusa(ProjectTriple(entries, near_the_top, ""), source, "3", 1, NAMES).new_ids,
              ElementsAre("2147483647"));
}

// Objects and items that never close, and a long chain of instance objects, cost one pass.
TEST(ObjectOpsPrusa, DamagedAndLongTextsCostOnePass) {
  zip::ZipEntries entries;
  std::string unclosed = "<resources>";
  // Each object opens and never closes, so a search that ran from every opening to the end of the
  // text would read millions of characters 60000 times. No time is measured; a slower method shows
  // in how long the test runs.
  for (int i = 0; i < 60000; ++i) unclosed += "<object id=\"1\"><components><component objectid=\"1\"/>";
  for (int i = 0; i < 60000; ++i) unclosed += "<item objectid=\"1\" ";
  unclosed += "</resources><build>";
  // The same text gives two different refusals: the removal meets an object without an end, while
  // a copy needs an item in the build section, and that section is empty here.
  EXPECT_THAT(refusal([&] { remove_prusa(ProjectTriple(entries, unclosed, ""), "1"); }), HasSubstr("has no end"));
  EXPECT_THAT(refusal([&] {
                copy_prusa(ProjectTriple(entries, unclosed, ""), ProjectTriple(entries, unclosed, ""), "1", 1, NAMES);
              }),
              HasSubstr("was not found"));
  std::string quoteless = "<resources>";
  // The closing quote of each id is missing, so the first id reads on to the quote in the next tag
  // and no object has the id 1. Nothing matches, and the text comes back unchanged.
  for (int i = 0; i < 60000; ++i) quoteless += "<object id=\"1";
  EXPECT_EQ(remove_prusa(ProjectTriple(entries, quoteless, ""), "1").model_xml, quoteless);

  // Object 20000 depends on object 1 through 19999 references. A removal that read the whole text
  // again for each step would do so thousands of times, and one that called itself for each step
  // would go as deep.
  std::string chain = " <resources>\n" + CUBE, items = item("1", "0", "0");
  for (int i = 2; i <= 20000; ++i) {
    chain += instance_object(std::to_string(i), std::to_string(i - 1));
    items += item(std::to_string(i), "0", "0");
  }
  ProjectTriple removed = remove_prusa(ProjectTriple(entries, chain + " </resources>\n <build>\n" + items + " </build>\n", ""), "1");
  EXPECT_EQ(removed.model_xml, " <resources>\n </resources>\n <build>\n </build>\n");
}

// Written back as an archive, a copy and then a removal load in PrusaSlicer itself, and the
// slicer reads the copies' names and instance counts from their configuration blocks.
TEST(ObjectOpsPrusa, PrusaSlicerLoadsTheCopyAndTheRemoval) {
  std::optional<std::filesystem::path> saved = testing::prusa_two_instance_project();
  // A missing slicer skips the test instead of failing it, so a run without failures does not
  // prove that this part was checked.
  if (!saved) GTEST_SKIP() << "prusa-slicer is not installed";
  const zip::ZipEntries entries = zip::read_zip_file(*saved);
  ProjectTriple triple(entries, entries.at(MODEL_ENTRY), "");
  // What this test relies on: the slicer wrote the second instance as an object naming the first.
  ASSERT_THAT(triple.model_xml, HasSubstr("<object id=\"2\" type=\"model\">\n   <components>\n    <component objectid=\"1\"/>"));

  testing::TempFolder folder;
  // Writes a project, has the slicer load it and save it again, and returns the number of objects
  // reported and the configuration the slicer wrote. That configuration shows how the slicer
  // understood names and counts, not the text that was put in.
  auto load = [&](const ProjectTriple& project, const std::string& name) {
    const std::filesystem::path path = folder.path() / name;
    testing::write_file(path, zip::write_zip(project.entry_views()));
    platform::ProcessResult info = testing::run_program({"/usr/bin/prusa-slicer", "--info", path.string()});
    EXPECT_EQ(info.exit_code, 0) << info.output;
    // --info describes each object it loaded in a section of its own.
    std::size_t objects = 0;
    for (std::size_t at = info.output.find("number_of_facets"); at != std::string::npos;
         at = info.output.find("number_of_facets", at + 1))
      ++objects;
    const std::filesystem::path resaved = folder.path() / ("resaved_" + name);
    platform::ProcessResult save =
        testing::run_program({"/usr/bin/prusa-slicer", "--export-3mf", "--output", resaved.string(), path.string()});
    EXPECT_EQ(save.exit_code, 0) << save.output;
    std::string resaved_config;
    // If the export produced no file, the configuration stays empty and the checks for names in it
    // fail, instead of the read ending the test early.
    if (std::filesystem::exists(resaved))
      resaved_config = zip::read_zip_file(resaved).at(std::string(PRUSA_MODEL_CONFIG_ENTRY));
    return std::pair{objects, resaved_config};
  };

  // The saved project has objects 1 and 2, so the copies get 3 and 4.
  CopyResult copied = copy_prusa(triple, triple, "1", 2, [](int k) { return "Tetra & copy " + std::to_string(k); });
  EXPECT_THAT(copied.new_ids, ElementsAre("3", "4"));
  auto [copied_objects, copied_config] = load(copied.triple, "copied.3mf");
  // The model holds four objects but the slicer reports three: objects 1 and 2 are one object with
  // two instances, and each copy stands for itself.
  EXPECT_EQ(copied_objects, 3u);
  EXPECT_THAT(copied_config, HasSubstr("instances_count=\"2\">\n  <metadata type=\"object\" key=\"name\" value=\"tetrahedron.stl\"/>"));
  EXPECT_THAT(copied_config, HasSubstr("instances_count=\"1\">\n  <metadata type=\"object\" key=\"name\" value=\"Tetra &amp; copy 1\"/>"));
  EXPECT_THAT(copied_config, HasSubstr("instances_count=\"1\">\n  <metadata type=\"object\" key=\"name\" value=\"Tetra &amp; copy 2\"/>"));

  // Removing object 1 without its instance object 2 would leave a component naming nothing.
  ProjectTriple removed = remove_prusa(copied.triple, "1");
  EXPECT_THAT(removed.model_xml, Not(HasSubstr("<component ")));
  auto [removed_objects, removed_config] = load(removed, "removed.3mf");
  EXPECT_EQ(removed_objects, 2u);
  // The name is matched together with the object type, because the copies' volumes may still carry
  // the source's file name.
  EXPECT_THAT(removed_config, Not(HasSubstr("type=\"object\" key=\"name\" value=\"tetrahedron.stl\"")));
  EXPECT_THAT(removed_config, HasSubstr("value=\"Tetra &amp; copy 2\""));
}

}  // namespace
}  // namespace tolvane::project
