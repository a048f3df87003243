/*
 * Tests copying, importing and removing whole objects in a project held as text: the main model,
 * the model settings, and the zip entries with mesh files and relationships. A sample project is
 * built from constants, turned into a ProjectTriple, passed to copy_bambu or remove_bambu, and the
 * texts that come back are mostly compared byte for byte with the sample plus or minus the
 * expected lines. New numbers follow the highest ones in use, so the expected ids depend on the
 * sample's ids, file names and identify_id values. Changing a constant therefore shifts the
 * results of many tests. The last tests feed in cut and overgrown texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "project/object_ops.hpp"
#include "project_error.hpp"
#include "support/refusal.hpp"

namespace tolvane::project {
namespace {

// Held as a std::string so that the expected relationship lines can be joined from it with +.
const std::string MODEL_TYPE(MODEL_RELATIONSHIP_TYPE);

// A mesh file as the slicer writes one: each mesh object a tetrahedron of its own size, so a test
// can tell which mesh went where.
struct MeshObject {
  // Goes into the XML as given, without escaping, as does the UUID.
  std::string id;
  std::string uuid;
  // Length of the three edges that leave the origin. A copy keeps it while id and UUID change, so
  // it shows which source mesh a copy was made from.
  int size = 10;
};

// Indentation and line ends are part of what is tested: a copied mesh has to come out with the
// same layout, so this text serves as input and as expected output.
std::string mesh_object(const MeshObject& mesh) {
  const std::string s = std::to_string(mesh.size);
  return "  <object id=\"" + mesh.id + "\" p:UUID=\"" + mesh.uuid + "\" type=\"model\">\n"
         "   <mesh>\n"
         "    <vertices>\n"
         "     <vertex x=\"0\" y=\"0\" z=\"0\"/>\n"
         "     <vertex x=\"" + s + "\" y=\"0\" z=\"0\"/>\n"
         "     <vertex x=\"0\" y=\"" + s + "\" z=\"0\"/>\n"
         "     <vertex x=\"0\" y=\"0\" z=\"" + s + "\"/>\n"
         "    </vertices>\n"
         "    <triangles>\n"
         "     <triangle v1=\"0\" v2=\"2\" v3=\"1\"/>\n"
         "     <triangle v1=\"0\" v2=\"1\" v3=\"3\"/>\n"
         "     <triangle v1=\"1\" v2=\"2\" v3=\"3\"/>\n"
         "     <triangle v1=\"0\" v2=\"3\" v3=\"2\"/>\n"
         "    </triangles>\n"
         "   </mesh>\n"
         "  </object>\n";
}

// Builds the source files and also the files expected after a copy. A comparison with it therefore
// covers the header, namespaces and metadata around the meshes as well, which a new mesh file has
// to carry over from its source. Meshes appear in the order given.
std::string mesh_file(const std::vector<MeshObject>& meshes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:BambuStudio=\"http://schemas.bambulab.com/package/2021\" "
      "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" requiredextensions=\"p\">\n"
      " <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n"
      " <resources>\n";
  for (const MeshObject& mesh : meshes) text += mesh_object(mesh);
  return text + " </resources>\n <build/>\n</model>\n";
}

// In these four the size is ten times the id. The UUIDs differ only in their first eight digits,
// the part that a copy replaces with its new mesh id in hexadecimal; the tail is expected to stay
// as it is.
const MeshObject MESH_1{"1", "00010000-81cb-4c03-9d28-80fed5dfa1dc", 10};
const MeshObject MESH_5{"5", "00020000-81cb-4c03-9d28-80fed5dfa1dc", 50};
const MeshObject MESH_7{"7", "00030000-81cb-4c03-9d28-80fed5dfa1dc", 70};
const MeshObject MESH_9{"9", "00030001-81cb-4c03-9d28-80fed5dfa1dc", 90};

// Object 2 has its mesh in object_1; objects 6 and 8 share object_4, where object 8 is a two-part
// object (meshes 7 and 9). The highest id anywhere is 9, the highest mesh file object_4.
const std::string MODEL = R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" xmlns:p="http://schemas.microsoft.com/3dmanufacturing/production/2015/06" requiredextensions="p">
 <metadata name="Application">BambuStudio-02.08.02.61</metadata>
 <resources>
  <object id="2" p:UUID="00000001-61cb-4c03-9d28-80fed5dfa1dc" type="model">
   <components>
    <component p:path="/3D/Objects/object_1.model" objectid="1" p:UUID="00010000-b206-40ff-9872-83e8017abed1" transform="1 0 0 0 1 0 0 0 1 0 0 0"/>
   </components>
  </object>
  <object id="6" p:UUID="00000002-61cb-4c03-9d28-80fed5dfa1dc" type="model">
   <components>
    <component p:path="/3D/Objects/object_4.model" objectid="5" p:UUID="00020000-b206-40ff-9872-83e8017abed1" transform="1 0 0 0 1 0 0 0 1 0 0 0"/>
   </components>
  </object>
  <object id="8" p:UUID="00000003-61cb-4c03-9d28-80fed5dfa1dc" type="model">
   <components>
    <component p:path="/3D/Objects/object_4.model" objectid="7" p:UUID="00030000-b206-40ff-9872-83e8017abed1" transform="1 0 0 0 1 0 0 0 1 -5 0 0"/>
    <component p:path="/3D/Objects/object_4.model" objectid="9" p:UUID="00030001-b206-40ff-9872-83e8017abed1" transform="1 0 0 0 1 0 0 0 1 5 0 0"/>
   </components>
  </object>
 </resources>
 <build p:UUID="2c7c17d8-22b5-4d84-8835-1976022ea369">
  <item objectid="2" p:UUID="00000004-b1ec-4553-aec9-835e5b724bb4" transform="1 0 0 0 1 0 0 0 1 128.000000000 128 10" printable="1"/>
  <item objectid="6" p:UUID="00000005-b1ec-4553-aec9-835e5b724bb4" transform="1 0 0 0 1 0 0 0 1 60 60 5" printable="1"/>
  <item objectid="8" p:UUID="00000006-b1ec-4553-aec9-835e5b724bb4" transform="1 0 0 0 1 0 0 0 1 448 100 5" printable="1"/>
 </build>
</model>
)";

// Targets begin with a slash, while the zip entry names do not. The number in Id follows the
// number of the file, so object_5 is expected to get rel-5. Numbers 2 and 3 are free, which tells
// the highest number plus one apart from a count of files plus one.
const std::string RELS = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Target="/3D/Objects/object_1.model" Id="rel-1" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
 <Relationship Target="/3D/Objects/object_4.model" Id="rel-4" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>
)";

// Part ids are the mesh ids of the model's components, not the ids of the build objects. The
// highest identify_id, 160, is on plate 1 while 150 comes later on plate 2, so the next number,
// 161, has to come from all plates and not from the last record. Object 2's name holds an escaped
// ampersand, and its assemble line writes 128 where its build item writes 128.000000000, so each
// copied line must keep the spelling of its own source line.
const std::string SETTINGS = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <object id="2">
    <metadata key="name" value="Cube &amp; Co"/>
    <metadata key="extruder" value="1"/>
    <part id="1" subtype="normal_part">
      <metadata key="name" value="Cube part"/>
      <metadata key="matrix" value="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"/>
    </part>
  </object>
  <object id="6">
    <metadata key="name" value="Ball"/>
    <metadata key="extruder" value="2"/>
    <part id="5" subtype="normal_part">
      <metadata key="name" value="Ball part"/>
    </part>
  </object>
  <object id="8">
    <metadata key="name" value="Pair"/>
    <metadata key="extruder" value="1"/>
    <part id="7" subtype="normal_part">
      <metadata key="name" value="Left"/>
    </part>
    <part id="9" subtype="modifier_part">
      <metadata key="name" value="Right"/>
    </part>
  </object>
  <plate>
    <metadata key="plater_id" value="1"/>
    <metadata key="plater_name" value=""/>
    <metadata key="locked" value="false"/>
    <model_instance>
      <metadata key="object_id" value="2"/>
      <metadata key="instance_id" value="0"/>
      <metadata key="identify_id" value="140"/>
    </model_instance>
    <model_instance>
      <metadata key="object_id" value="6"/>
      <metadata key="instance_id" value="0"/>
      <metadata key="identify_id" value="160"/>
    </model_instance>
  </plate>
  <plate>
    <metadata key="plater_id" value="2"/>
    <metadata key="plater_name" value=""/>
    <metadata key="locked" value="false"/>
    <model_instance>
      <metadata key="object_id" value="8"/>
      <metadata key="instance_id" value="0"/>
      <metadata key="identify_id" value="150"/>
    </model_instance>
  </plate>
  <assemble>
    <assemble_item object_id="2" instance_id="0" transform="1 0 0 0 1 0 0 0 1 128 128 10" offset="0 0 0" />
    <assemble_item object_id="6" instance_id="0" transform="1 0 0 0 1 0 0 0 1 60 60 5" offset="0 0 0" />
    <assemble_item object_id="8" instance_id="0" transform="1 0 0 0 1 0 0 0 1 448 100 5" offset="0 0 0" />
  </assemble>
</config>
)";

// The loaded entries must outlive every triple made from them.
struct Project {
  zip::ZipEntries entries;
  // Passed to the triple beside the entries, which hold the sample's text too. A test that damages
  // the main model edits this field and leaves the entry alone; the same goes for the settings.
  std::string model;
  std::string settings;
  // Reads the fields as they are at the call, so a test has to make its edits first and ask for
  // the triple afterwards.
  ProjectTriple triple() const { return ProjectTriple(entries, model, settings); }
};

// Returned by value, so each test can damage its own project without touching another's. The order
// in which entries are set matters to tests that compare names(), where a new mesh file is
// expected at the end.
Project sample_project() {
  Project project;
  project.entries.set("[Content_Types].xml", "<Types/>");
  project.entries.set("3D/3dmodel.model", MODEL);
  project.entries.set("3D/_rels/3dmodel.model.rels", RELS);
  project.entries.set("3D/Objects/object_1.model", mesh_file({MESH_1}));
  project.entries.set("3D/Objects/object_4.model", mesh_file({MESH_5, MESH_7, MESH_9}));
  project.entries.set("Metadata/model_settings.config", SETTINGS);
  project.model = MODEL;
  project.settings = SETTINGS;
  return project;
}

// Holds the characters &, double quote and <, which must be escaped inside an XML attribute. For k
// = 1 the settings have to read Cube &amp; &quot;Co&quot; &lt;1. Copies are counted from 1.
std::string copy_name(int k) { return "Cube & \"Co\" <" + std::to_string(k); }

// `text` with `lines` put before the first `anchor`, which must be there.
std::string inserted(std::string text, std::string_view anchor, std::string_view lines) {
  // EXPECT is used since the ASSERT macros need a function that returns void. When the anchor is
  // absent the text comes back unchanged and the test goes on with a recorded failure.
  std::size_t at = text.find(anchor);
  EXPECT_NE(at, std::string::npos) << anchor;
  if (at != std::string::npos) text.insert(at, lines);
  return text;
}

// `text` without the first `lines`, which must be there.
std::string erased(std::string text, std::string_view lines) {
  // Takes out one occurrence only; a second one stays and shows up in the comparison that follows.
  std::size_t at = text.find(lines);
  EXPECT_NE(at, std::string::npos) << lines;
  if (at != std::string::npos) text.erase(at, lines.size());
  return text;
}

// Changes the text in place. The ASSERT leaves only this helper, so after a miss the calling test
// carries on with the text unchanged and is marked as failed.
void replace_first(std::string& text, std::string_view old_text, std::string_view new_text) {
  std::size_t at = text.find(old_text);
  ASSERT_NE(at, std::string::npos) << old_text;
  text.replace(at, old_text.size(), new_text);
}

using testing::refusal;

// Accepts lower case digits only. The length is checked first, which keeps the fixed positions
// below in range. Dashes stand at 8, 13, 18 and 23.
bool is_v4_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Position 14 is the version digit and position 19 the variant, whose two top bits are 10 in
  // binary: that leaves 8, 9, a and b.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The parts counted in these tests cannot overlap themselves.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The lines the model settings of the sample gain for a copy of object 2 as object 11.
const std::string COPY_OF_2_SETTINGS = R"(  <object id="11">
    <metadata key="name" value="Cube &amp; &quot;Co&quot; &lt;1"/>
    <metadata key="extruder" value="1"/>
    <part id="10" subtype="normal_part">
      <metadata key="name" value="Cube part"/>
      <metadata key="matrix" value="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"/>
    </part>
  </object>
)";

TEST(ObjectOpsBambu, ACopyTakesTheNextIdsAndMeshFileAndWritesTheSlicersLines) {
  const Project project = sample_project();
  const ProjectTriple source = project.triple();
  // The same triple is given as destination and as source, which makes this a copy within one
  // project. The other arguments are the object, the number of copies, the plate and the function
  // that names each copy. The highest id in use is 9, found in a mesh file, so the mesh becomes 10
  // and the build object 11.
  CopyResult copied = copy_bambu(source, source, "2", 1, "1", copy_name);
  EXPECT_EQ(copied.new_ids, std::vector<std::string>{"11"});
  const ProjectTriple& triple = copied.triple;

  // The ids appear in decimal in objectid but in hexadecimal in the UUIDs: 10 gives 0000000a and
  // 11 gives 0000000b. The component takes the mesh's number, the object and its build item the
  // build object's.
  std::string model = inserted(MODEL, " </resources>",
                               "  <object id=\"11\" p:UUID=\"0000000b-61cb-4c03-9d28-80fed5dfa1dc\" type=\"model\">\n"
                               "   <components>\n"
                               "    <component p:path=\"/3D/Objects/object_5.model\" objectid=\"10\" "
                               "p:UUID=\"0000000a-b206-40ff-9872-83e8017abed1\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n"
                               "   </components>\n"
                               "  </object>\n");
  model = inserted(model, " </build>",
                   "  <item objectid=\"11\" p:UUID=\"0000000b-b1ec-4553-aec9-835e5b724bb4\" "
                   "transform=\"1 0 0 0 1 0 0 0 1 128.000000000 128 10\" printable=\"1\"/>\n");
  // The whole text is compared, so a change to any line outside the added ones fails as well.
  EXPECT_EQ(triple.model_xml, model);

  // The mesh file: the source's, with the mesh renamed and its UUID shaped with its new id.
  ASSERT_NE(triple.find("3D/Objects/object_5.model"), nullptr);
  EXPECT_EQ(*triple.find("3D/Objects/object_5.model"),
            mesh_file({{"10", "0000000a-81cb-4c03-9d28-80fed5dfa1dc", MESH_1.size}}));
  // The source's mesh file must stay as it was; the copy gets a file of its own and does not share
  // this one.
  EXPECT_EQ(*triple.find("3D/Objects/object_1.model"), mesh_file({MESH_1}));
  EXPECT_EQ(*triple.find("3D/_rels/3dmodel.model.rels"),
            inserted(RELS, "</Relationships>",
                     " <Relationship Target=\"/3D/Objects/object_5.model\" Id=\"rel-5\" Type=\"" + MODEL_TYPE +
                         "\"/>\n"));
  // New entries go after the ones already there, which keeps the order of the rest.
  EXPECT_EQ(triple.names().back(), "3D/Objects/object_5.model");

  // The block goes in before the first plate, after the object blocks. The next two insertions use
  // anchors that this block does not contain, so the first match is still the intended one.
  std::string settings = inserted(SETTINGS, "  <plate>", COPY_OF_2_SETTINGS);
  // The first closing plate tag is that of plate 1, the plate asked for. The identify_id is 161,
  // one above the 160 already in use.
  settings = inserted(settings, "  </plate>",
                      "    <model_instance>\n"
                      "      <metadata key=\"object_id\" value=\"11\"/>\n"
                      "      <metadata key=\"instance_id\" value=\"0\"/>\n"
                      "      <metadata key=\"identify_id\" value=\"161\"/>\n"
                      "    </model_instance>\n");
  settings = inserted(settings, "  </assemble>",
                      "    <assemble_item object_id=\"11\" instance_id=\"0\" "
                      "transform=\"1 0 0 0 1 0 0 0 1 128 128 10\" offset=\"0 0 0\" />\n");
  EXPECT_EQ(triple.ms_xml, settings);

  // The source triple is a value of its own and stays as it was.
  EXPECT_EQ(source.model_xml, MODEL);
  EXPECT_EQ(source.find("3D/Objects/object_5.model"), nullptr);
  // The build object is numbered after its meshes, so its id is the new highest, from which a
  // further copy would count on.
  EXPECT_EQ(max_object_id(triple), 11);
}

TEST(ObjectOpsBambu, UuidsKeepTheSlicersShapeOrAreRandom) {
  struct Case {
    // Only the first eight hexadecimal digits and the dash after them matter; the remainder is
    // carried over as it is, even when there is none, as in the case "00000002-".
    std::string pattern;
    // Wide enough to pass values outside what eight hexadecimal digits can show: -1 is below the
    // range and 0x100000000 needs a ninth digit. Both must give a random UUID, not a shortened
    // number.
    std::int64_t index;
    std::string expected;  // empty: a random version 4 UUID
  };
  // The first three patterns are usable, upper case digits included, and the new digits come out
  // in lower case and padded to eight: 11 becomes 0000000b. The next ones fail in turn on a letter
  // that is not hexadecimal, seven digits, nine digits and a dash that is not there.
  const Case cases[] = {
      {"00000002-61cb-4c03-9d28-80fed5dfa1dc", 11, "0000000b-61cb-4c03-9d28-80fed5dfa1dc"},
      {"ABCDEF01-61cb-4c03-9d28-80fed5dfa1dc", 0x1234abcd, "1234abcd-61cb-4c03-9d28-80fed5dfa1dc"},
      {"00000002-", 2147483647, "7fffffff-"},
      {"0000000g-61cb-4c03-9d28-80fed5dfa1dc", 11, ""},
      {"0000002-61cb-4c03-9d28-80fed5dfa1dc", 11, ""},
      {"000000020-61cb-4c03-9d28-80fed5dfa1dc", 11, ""},
      {"00000002", 11, ""},
      {"", 11, ""},
      {"00000002-61cb-4c03-9d28-80fed5dfa1dc", -1, ""},
      {"00000002-61cb-4c03-9d28-80fed5dfa1dc", 0x100000000, ""},
  };
  for (const Case& c : cases) {
    const std::string uuid = uuid_like(c.pattern, c.index);
    if (c.expected.empty()) {
      EXPECT_TRUE(is_v4_uuid(uuid)) << c.pattern << " -> " << uuid;
    } else {
      EXPECT_EQ(uuid, c.expected) << c.pattern;
    }
  }
  // A set drops duplicates, so its size falls below 50 as soon as two of the generated UUIDs are
  // equal.
  std::set<std::string> random;
  for (int i = 0; i < 50; ++i) random.insert(random_uuid());
  EXPECT_EQ(random.size(), 50u);
  for (const std::string& uuid : random) EXPECT_TRUE(is_v4_uuid(uuid)) << uuid;
}

TEST(ObjectOpsBambu, EachOfSeveralCopiesStartsFromWhatThePreviousLeft) {
  const Project project = sample_project();
  const ProjectTriple source = project.triple();
  // Each copy uses up two ids, one for the mesh and one for the build object: 10 and 11, then 12
  // and 13, then 14 and 15. Only the build objects' ids are returned. The copies go to plate 2
  // although the source stands on plate 1.
  CopyResult copied = copy_bambu(source, source, "2", 3, "2", copy_name);
  EXPECT_EQ(copied.new_ids, (std::vector<std::string>{"11", "13", "15"}));
  const ProjectTriple& triple = copied.triple;
  // These views point into the copied triple, which stays alive and unchanged to the end of the
  // test.
  const std::string_view model = triple.model_xml;
  const std::string_view settings = triple.ms_xml;
  const std::string_view rels = *triple.find("3D/_rels/3dmodel.model.rels");
  // The copies' lines follow in copy order, after everything that was there: objects, items,
  // settings blocks, and records at the end of plate 2.
  std::size_t last_object = model.find("<object id=\"8\"");
  // Object 8 is the last one in the sample in all four lists, so the first copy is measured
  // against it and each later copy against the one before.
  std::size_t last_item = model.find("<item objectid=\"8\"");
  std::size_t last_block = settings.find("<object id=\"8\">");
  std::size_t last_record = settings.find("<metadata key=\"object_id\" value=\"8\"/>");
  for (int k = 1; k <= 3; ++k) {
    // For k = 1, 2, 3 the mesh ids are 10, 12, 14 and the build ids 11, 13, 15. The file numbers
    // below are 5, 6 and 7.
    const std::string mesh = std::to_string(8 + 2 * k), build = std::to_string(9 + 2 * k);
    const std::string entry = "3D/Objects/object_" + std::to_string(4 + k) + ".model";
    SCOPED_TRACE(entry);
    ASSERT_NE(triple.find(entry), nullptr);
    // Each copy's file has the size of mesh 1 and a UUID made from mesh 1's with the new id in
    // front.
    EXPECT_EQ(*triple.find(entry), mesh_file({{mesh, uuid_like(MESH_1.uuid, 8 + 2 * k), MESH_1.size}}));
    EXPECT_NE(rels.find("Target=\"/" + entry + "\" Id=\"rel-" + std::to_string(4 + k) + "\""), std::string::npos);
    const std::size_t object = model.find("<object id=\"" + build + "\" p:UUID=\"" +
                                          uuid_like("00000001-61cb-4c03-9d28-80fed5dfa1dc", 9 + 2 * k) + "\"");
    const std::size_t item = model.find("<item objectid=\"" + build + "\"");
    // The id and the name are searched as one string, so a block with the right id but another
    // copy's name does not match.
    const std::size_t block = settings.find("<object id=\"" + build + "\">\n    <metadata key=\"name\" value=\"" +
                                            "Cube &amp; &quot;Co&quot; &lt;" + std::to_string(k) + "\"/>");
    // The three lines are matched together to tie the identify_id to this very object: 161, 162
    // and 163 for the three copies.
    const std::size_t record = settings.find("<metadata key=\"object_id\" value=\"" + build +
                                             "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n"
                                             "      <metadata key=\"identify_id\" value=\"" +
                                             std::to_string(160 + k) + "\"/>");
    EXPECT_NE(model.find("p:path=\"/" + entry + "\" objectid=\"" + mesh + "\""), std::string::npos);
    // These stop the test at a failed search, since npos is the largest value and would pass the
    // greater-than checks below.
    ASSERT_NE(object, std::string::npos);
    ASSERT_NE(item, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    EXPECT_GT(object, last_object);
    EXPECT_GT(item, last_item);
    EXPECT_GT(block, last_block);
    EXPECT_GT(record, last_record);
    // Moves the marks to this copy, so the next one has to come after it in every list.
    last_object = object, last_item = item, last_block = block, last_record = record;
  }
  EXPECT_LT(last_object, model.find("</resources>"));
  EXPECT_LT(last_block, settings.find("<plate>"));
  // The search for the closing tag starts at plate 2's own id line. As the records also come after
  // object 8's, which is on plate 2, the two bounds together place them inside that plate.
  EXPECT_LT(last_record, settings.find("</plate>", settings.find("<metadata key=\"plater_id\" value=\"2\"/>")));
  // Three lines from the sample and one for each of the three copies.
  EXPECT_EQ(occurrences(settings, "<assemble_item object_id="), 6u);
  EXPECT_EQ(max_object_id(triple), 15);
}

TEST(ObjectOpsBambu, AMultiPartObjectGetsOneMeshFileWithItsOwnMeshesOnly) {
  const Project project = sample_project();
  const ProjectTriple source = project.triple();
  // Object 8 has two meshes, so ids 10 and 11 go to them in component order and the build object
  // gets 12.
  CopyResult copied = copy_bambu(source, source, "8", 1, "2", copy_name);
  EXPECT_EQ(copied.new_ids, std::vector<std::string>{"12"});
  const ProjectTriple& triple = copied.triple;
  // One new file (and one relationship) holding meshes 7 and 9 renamed, once each; mesh 5 of the
  // same source file belongs to object 6 and stays out.
  EXPECT_EQ(triple.names().size(), project.entries.size() + 1);
  ASSERT_NE(triple.find("3D/Objects/object_5.model"), nullptr);
  // The sizes 70 and 90 show that the meshes kept their order and that each one got the id
  // expected for it.
  EXPECT_EQ(*triple.find("3D/Objects/object_5.model"),
            mesh_file({{"10", "0000000a-81cb-4c03-9d28-80fed5dfa1dc", MESH_7.size},
                       {"11", "0000000b-81cb-4c03-9d28-80fed5dfa1dc", MESH_9.size}}));
  // Two relationships from the sample and a single new one, although two components refer to the
  // new file.
  EXPECT_EQ(occurrences(*triple.find("3D/_rels/3dmodel.model.rels"), "<Relationship "), 3u);

  // The two components keep their own offsets of -5 and 5 in X, while path, objectid and UUID are
  // new.
  std::string model = inserted(MODEL, " </resources>",
                               "  <object id=\"12\" p:UUID=\"0000000c-61cb-4c03-9d28-80fed5dfa1dc\" type=\"model\">\n"
                               "   <components>\n"
                               "    <component p:path=\"/3D/Objects/object_5.model\" objectid=\"10\" "
                               "p:UUID=\"0000000a-b206-40ff-9872-83e8017abed1\" transform=\"1 0 0 0 1 0 0 0 1 -5 0 0\"/>\n"
                               "    <component p:path=\"/3D/Objects/object_5.model\" objectid=\"11\" "
                               "p:UUID=\"0000000b-b206-40ff-9872-83e8017abed1\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>\n"
                               "   </components>\n"
                               "  </object>\n");
  model = inserted(model, " </build>",
                   "  <item objectid=\"12\" p:UUID=\"0000000c-b1ec-4553-aec9-835e5b724bb4\" "
                   "transform=\"1 0 0 0 1 0 0 0 1 448 100 5\" printable=\"1\"/>\n");
  EXPECT_EQ(triple.model_xml, model);

  // Its parts take the new mesh ids in order; the record is the source's with new numbers.
  std::string settings = inserted(SETTINGS, "  <plate>",
                                  "  <object id=\"12\">\n"
                                  "    <metadata key=\"name\" value=\"Cube &amp; &quot;Co&quot; &lt;1\"/>\n"
                                  "    <metadata key=\"extruder\" value=\"1\"/>\n"
                                  "    <part id=\"10\" subtype=\"normal_part\">\n"
                                  "      <metadata key=\"name\" value=\"Left\"/>\n"
                                  "    </part>\n"
                                  "    <part id=\"11\" subtype=\"modifier_part\">\n"
                                  "      <metadata key=\"name\" value=\"Right\"/>\n"
                                  "    </part>\n"
                                  "  </object>\n");
  // The value 2 alone also occurs as an extruder and as an object id. Together with the
  // plater_name line that follows, it can only be the id line of plate 2.
  const std::size_t plate_2 = settings.find("value=\"2\"/>\n    <metadata key=\"plater_name\"");
  // The helper for insertion takes the first match in the text, which would be the end of plate 1,
  // so the position is looked up from plate 2 onward here.
  settings.insert(settings.find("  </plate>", plate_2),
                  "    <model_instance>\n"
                  "      <metadata key=\"object_id\" value=\"12\"/>\n"
                  "      <metadata key=\"instance_id\" value=\"0\"/>\n"
                  "      <metadata key=\"identify_id\" value=\"161\"/>\n"
                  "    </model_instance>\n");
  settings = inserted(settings, "  </assemble>",
                      "    <assemble_item object_id=\"12\" instance_id=\"0\" "
                      "transform=\"1 0 0 0 1 0 0 0 1 448 100 5\" offset=\"0 0 0\" />\n");
  EXPECT_EQ(triple.ms_xml, settings);
}

TEST(ObjectOpsBambu, ComponentsThatNameOneMeshTwiceShareItsCopy) {
  Project project = sample_project();
  // Now both components of object 8 name mesh 7, and mesh 9 is left in the file with nothing that
  // refers to it. The edit goes to the main model only.
  replace_first(project.model, "objectid=\"9\" p:UUID=\"00030001", "objectid=\"7\" p:UUID=\"00030001");
  const ProjectTriple source = project.triple();
  CopyResult copied = copy_bambu(source, source, "8", 1, "2", copy_name);
  // One mesh, one new id: the build object follows it directly.
  EXPECT_EQ(copied.new_ids, std::vector<std::string>{"11"});
  // Mesh 7 is written once, and mesh 9 is not brought along, since the file holds just what the
  // components name.
  EXPECT_EQ(*copied.triple.find("3D/Objects/object_5.model"),
            mesh_file({{"10", "0000000a-81cb-4c03-9d28-80fed5dfa1dc", MESH_7.size}}));
  const std::string& model = copied.triple.model_xml;
  EXPECT_EQ(occurrences(model, "p:path=\"/3D/Objects/object_5.model\" objectid=\"10\""), 2u);
  // Each component keeps a UUID of its own.
  EXPECT_NE(model.find("objectid=\"10\" p:UUID=\"0000000a-b206-40ff-9872-83e8017abed1\""), std::string::npos);
  // The search from the end finds the second component. The 22 is the length of the searched text,
  // so the position lands on the first character of the UUID, which is 36 characters long.
  const std::size_t second = model.rfind("objectid=\"10\" p:UUID=\"") + 22;
  EXPECT_TRUE(is_v4_uuid(model.substr(second, 36))) << model.substr(second, 36);
}

// Meshes in the main model: a component without p:path, and a build object with its mesh inline.
const std::string MAIN_MESH_MODEL = R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" xmlns:p="http://schemas.microsoft.com/3dmanufacturing/production/2015/06">
 <resources>
  <object id="1" p:UUID="00010000-81cb-4c03-9d28-80fed5dfa1dc" type="model">
   <mesh><vertices><vertex x="0" y="0" z="0"/></vertices></mesh>
  </object>
  <object id="2" type="model">
   <components>
    <component objectid="1" transform="1 0 0 0 1 0 0 0 1 0 0 0"/>
   </components>
  </object>
  <object id="3" p:UUID="00000003-61cb-4c03-9d28-80fed5dfa1dc" type="model">
   <mesh><vertices><vertex x="3" y="3" z="3"/></vertices></mesh>
  </object>
 </resources>
 <build>
  <item objectid="2" transform="1 0 0 0 1 0 0 0 1 20 20 0"/>
  <item objectid="3" transform="1 0 0 0 1 0 0 0 1 30 30 0"/>
 </build>
</model>
)";

// The part id of object 3 is the object's own id, as its mesh is inline, while object 2's part
// carries the id of mesh object 1. There is a plate without records and no assemble block.
const std::string MAIN_MESH_SETTINGS = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <object id="2">
    <metadata key="name" value="Linked"/>
    <part id="1" subtype="normal_part">
    </part>
  </object>
  <object id="3">
    <metadata key="name" value="Inline"/>
    <part id="3" subtype="normal_part">
    </part>
  </object>
  <plate>
    <metadata key="plater_id" value="1"/>
  </plate>
</config>
)";

TEST(ObjectOpsBambu, MeshesInTheMainModelAreCopiedThere) {
  zip::ZipEntries entries;
  // With no zip entries at all, the meshes can only come from the main model text.
  const ProjectTriple source(entries, MAIN_MESH_MODEL, MAIN_MESH_SETTINGS);
  struct Case {
    // The build object to copy: 2 refers to mesh object 1, and 3 holds its mesh itself.
    std::string objectid;
    // It is 5 in both cases: the highest id is 3, the mesh takes 4 and the build object 5. For the
    // inline mesh, 4 is counted but does not appear in the result.
    std::string new_id;
    std::string resources;  // the lines added before </resources>
    std::string part;       // the copy's part element
  };
  const Case cases[] = {
      // The component's mesh object is copied beside it with the next id.
      {"2", "5",
       "  <object id=\"4\" p:UUID=\"00000004-81cb-4c03-9d28-80fed5dfa1dc\" type=\"model\">\n"
       "   <mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices></mesh>\n"
       "  </object>\n"
       "  <object id=\"5\" type=\"model\">\n"
       "   <components>\n"
       "    <component objectid=\"4\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n"
       "   </components>\n"
       "  </object>\n",
       "<part id=\"4\""},
      // An inline mesh counts as a mesh, and its part takes the build object's id.
      {"3", "5",
       "  <object id=\"5\" p:UUID=\"00000005-61cb-4c03-9d28-80fed5dfa1dc\" type=\"model\">\n"
       "   <mesh><vertices><vertex x=\"3\" y=\"3\" z=\"3\"/></vertices></mesh>\n"
       "  </object>\n",
       "<part id=\"5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objectid);
    CopyResult copied = copy_bambu(source, source, c.objectid, 1, "1", [](int) { return "Copy"; });
    EXPECT_EQ(copied.new_ids, std::vector<std::string>{c.new_id});
    // The copy's build item is derived from the source's line, indentation and line end included.
    // Only the objectid changes, and as the source item has no UUID, none is added.
    const std::size_t item = MAIN_MESH_MODEL.find("  <item objectid=\"" + c.objectid + "\"");
    const std::string item_line = MAIN_MESH_MODEL.substr(item, MAIN_MESH_MODEL.find('\n', item) + 1 - item);
    std::string expected_item = item_line;
    replace_first(expected_item, "objectid=\"" + c.objectid + "\"", "objectid=\"" + c.new_id + "\"");
    // The insertions stack up from the inside out: first the new objects at the end of the
    // resources, then the item at the end of the build.
    EXPECT_EQ(copied.triple.model_xml,
              inserted(inserted(MAIN_MESH_MODEL, " </resources>", c.resources), " </build>", expected_item));
    const std::size_t block = copied.triple.ms_xml.find("<object id=\"" + c.new_id + "\">");
    ASSERT_NE(block, std::string::npos);
    // The search starts at the copy's own block, so the parts of the blocks before it are not
    // considered.
    EXPECT_NE(copied.triple.ms_xml.find(c.part, block), std::string::npos);
    // Neither a mesh file nor a relationships entry may be created when the meshes live in the
    // main model.
    EXPECT_TRUE(copied.triple.names().empty());
  }
}

TEST(ObjectOpsBambu, ACopyWithoutASourceRecordGetsOneInTheSlicersShape) {
  Project project = sample_project();
  // Takes object 2 off its plate but leaves its settings block and assemble line, so the copy has
  // everything to start from except a record.
  project.settings = erased(project.settings,
                            "    <model_instance>\n"
                            "      <metadata key=\"object_id\" value=\"2\"/>\n"
                            "      <metadata key=\"instance_id\" value=\"0\"/>\n"
                            "      <metadata key=\"identify_id\" value=\"140\"/>\n"
                            "    </model_instance>\n");
  // A record of another object whose later metadata names object 2 is not object 2's.
  replace_first(project.settings, "<metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"identify_id\" value=\"160\"/>",
                "<metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"object_id\" value=\"2\"/>\n"
                "      <metadata key=\"identify_id\" value=\"160\"/>");
  const ProjectTriple source = project.triple();
  // The identify_id still follows 160, the highest left, although 140 is gone.
  CopyResult copied = copy_bambu(source, source, "2", 1, "2", copy_name);
  // The closing tags after the record are part of the search. They pin it to the end of the last
  // plate, plate 2, and the tag put in front when searching makes it follow object 8's record.
  const std::string record =
      "    <model_instance>\n"
      "      <metadata key=\"object_id\" value=\"11\"/>\n"
      "      <metadata key=\"instance_id\" value=\"0\"/>\n"
      "      <metadata key=\"identify_id\" value=\"161\"/>\n"
      "    </model_instance>\n"
      "  </plate>\n"
      "  <assemble>";
  EXPECT_NE(copied.triple.ms_xml.find("    </model_instance>\n" + record), std::string::npos) << copied.triple.ms_xml;
}

TEST(ObjectOpsBambu, ACopyIsRefusedInPlainWordsWhenSomethingIsMissing) {
  struct Case {
    // Shown when a case fails, as several cases expect the same message.
    std::string name;
    // Applied to a fresh sample project before the triple is made; it may edit the texts or the
    // entries.
    std::function<void(Project&)> change;
    std::string objectid;
    std::string plate;
    std::string message;
  };
  // An object has to have both a closed block in the model and a build item; without either it
  // counts as not found. Renaming object 6 to 66 also checks that an id is compared whole. In the
  // case of the unclosed block, 12 is the length of the closing line with its indentation and line
  // end, and the last such line belongs to object 8.
  const Case cases[] = {
      {"no such object", [](Project&) {}, "77", "1", "Object 77 was not found in the model to copy from."},
      {"an id that is not a number", [](Project&) {}, "", "1", "Object  was not found in the model to copy from."},
      {"no item",
       [](Project& p) { p.model = erased(p.model, "<item objectid=\"6\""); },
       "6", "1", "Object 6 was not found in the model to copy from."},
      {"no object block",
       [](Project& p) { replace_first(p.model, "<object id=\"6\"", "<object id=\"66\""); },
       "6", "1", "Object 6 was not found in the model to copy from."},
      {"an object block never closed",
       [](Project& p) { p.model.erase(p.model.rfind("  </object>\n"), 12); },
       "8", "1", "Object 8 was not found in the model to copy from."},
      {"no such plate", [](Project&) {}, "2", "3", "No plate 3 in this project."},
      {"no plates at all",
       [](Project& p) { p.settings = p.settings.substr(0, p.settings.find("  <plate>")) + "</config>\n"; },
       "2", "1", "No plate 1 in this project."},
      {"no model settings", [](Project& p) { p.settings.clear(); }, "2", "1", "No plate 1 in this project."},
      {"a missing mesh file",
       [](Project& p) { p.entries.erase("3D/Objects/object_1.model"); },
       "2", "1", "The mesh file 3D/Objects/object_1.model of object 2 is missing from the project."},
      {"a mesh missing from its file",
       [](Project& p) { p.entries.set("3D/Objects/object_4.model", mesh_file({MESH_5, MESH_7})); },
       "8", "1", "The mesh of object 8 was not found."},
      {"a mesh missing from the main model",
       [](Project& p) { replace_first(p.model, "p:path=\"/3D/Objects/object_1.model\" objectid=\"1\"", "objectid=\"99\""); },
       "2", "1", "The mesh of object 2 was not found."},
      {"object ids at the slicer's limit",
       [](Project& p) {
         // A copy of object 2 needs two ids. With 2147483646 taken, the mesh would get 2147483647,
         // the largest signed 32-bit number, and the build object would be one past it. The id
         // sits in a mesh that object 2 does not use, so every mesh counts toward the limit.
         p.entries.set("3D/Objects/object_4.model", mesh_file({MESH_5, MESH_7, MESH_9, {"2147483646", "x"}}));
       },
       "2", "1",
       "This project's object numbers have reached the highest the slicer can read, so object 2 cannot be copied "
       "again."},
      {"object ids past the slicer's limit",
       [](Project& p) { replace_first(p.model, "<object id=\"6\"", "<object id=\"3000000000\""); },
       "2", "1",
       "This project's object numbers have reached the highest the slicer can read, so object 2 cannot be copied "
       "again."},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the damage done by one does not reach the next.
    Project project = sample_project();
    c.change(project);
    const ProjectTriple source = project.triple();
    // The message is compared as a whole, since this is the text a user gets to read.
    EXPECT_EQ(refusal([&] { copy_bambu(source, source, c.objectid, 1, c.plate, copy_name); }), c.message) << c.name;
  }
  // One id below the limit is still free: the mesh takes it and the build object the limit itself.
  Project project = sample_project();
  // The mesh gets 2147483646 and the build object 2147483647, the last number allowed.
  project.entries.set("3D/Objects/object_4.model", mesh_file({MESH_5, MESH_7, MESH_9, {"2147483645", "x"}}));
  const ProjectTriple source = project.triple();
  EXPECT_EQ(copy_bambu(source, source, "2", 1, "1", copy_name).new_ids, std::vector<std::string>{"2147483647"});
}

TEST(ObjectOpsBambu, ImportingBringsTheSourcesMeshFilesIntoTheDestination) {
  const Project from = sample_project();
  // Another project: one object, its own object_1, no assemble block.
  zip::ZipEntries entries;
  // Has the same id, UUID and entry name as mesh 1 of the source project but another size, so an
  // import that overwrote or mixed up the files would show.
  const MeshObject own{"1", "00010000-81cb-4c03-9d28-80fed5dfa1dc", 3};
  entries.set("3D/Objects/object_1.model", mesh_file({own}));
  entries.set("3D/_rels/3dmodel.model.rels",
              "<Relationships>\n <Relationship Target=\"/3D/Objects/object_1.model\" Id=\"rel-1\" Type=\"" +
                  MODEL_TYPE + "\"/>\n</Relationships>\n");
  std::string model = MODEL;
  // Cuts from object 6 to the end of the resources, which takes out objects 6 and 8 together. The
  // next line does the same for their build items, leaving object 2 alone in the destination.
  model.erase(model.find("  <object id=\"6\""), model.find(" </resources>") - model.find("  <object id=\"6\""));
  model.erase(model.find("  <item objectid=\"6\""), model.find(" </build>") - model.find("  <item objectid=\"6\""));
  // The settings have a plate with one record but neither object blocks nor an assemble block. The
  // highest identify_id here is 20, so the imported record is expected to get 21, whatever numbers
  // the source uses.
  const std::string settings =
      "<config>\n  <plate>\n    <metadata key=\"plater_id\" value=\"1\"/>\n"
      "    <model_instance>\n      <metadata key=\"object_id\" value=\"2\"/>\n"
      "      <metadata key=\"identify_id\" value=\"20\"/>\n    </model_instance>\n  </plate>\n</config>\n";
  const ProjectTriple destination(entries, model, settings);

  // The source triple is a temporary that ends with this statement, so the result must not refer
  // to it afterwards. The source project itself lives on to the end of the test.
  CopyResult copied = copy_bambu(destination, from.triple(), "8", 1, "1", [](int) { return "Pair"; });
  // Ids follow the destination's (highest 2), the mesh file its numbering (highest object_1).
  EXPECT_EQ(copied.new_ids, std::vector<std::string>{"5"});
  const ProjectTriple& triple = copied.triple;
  // The source's object_4 arrives as object_2, the next free number here, and is listed after the
  // destination's own entries.
  EXPECT_EQ(triple.names(), (std::vector<std::string>{"3D/Objects/object_1.model", "3D/_rels/3dmodel.model.rels",
                                                      "3D/Objects/object_2.model"}));
  // Both projects have an entry of this name; the destination's must win and stay unchanged.
  EXPECT_EQ(*triple.find("3D/Objects/object_1.model"), mesh_file({own}));
  // Ids 3 and 4 follow the destination's highest id. They are used in the UUIDs too, while the
  // sizes are those of the source's meshes 7 and 9.
  EXPECT_EQ(*triple.find("3D/Objects/object_2.model"),
            mesh_file({{"3", "00000003-81cb-4c03-9d28-80fed5dfa1dc", MESH_7.size},
                       {"4", "00000004-81cb-4c03-9d28-80fed5dfa1dc", MESH_9.size}}));
  EXPECT_NE(triple.find("3D/_rels/3dmodel.model.rels")->find("Target=\"/3D/Objects/object_2.model\" Id=\"rel-2\""),
            std::string::npos);
  EXPECT_NE(triple.model_xml.find("p:path=\"/3D/Objects/object_2.model\" objectid=\"4\""), std::string::npos);
  // The item keeps the source's position on the bed, here 448 in X; only the id and the front of
  // the UUID change.
  EXPECT_NE(triple.model_xml.find("<item objectid=\"5\" p:UUID=\"00000005-b1ec-4553-aec9-835e5b724bb4\" "
                                  "transform=\"1 0 0 0 1 0 0 0 1 448 100 5\""),
            std::string::npos);
  // The source's settings block and record, renumbered; no assemble block to add lines to.
  EXPECT_EQ(triple.ms_xml,
            "<config>\n"
            "  <object id=\"5\">\n    <metadata key=\"name\" value=\"Pair\"/>\n    <metadata key=\"extruder\" value=\"1\"/>\n"
            "    <part id=\"3\" subtype=\"normal_part\">\n      <metadata key=\"name\" value=\"Left\"/>\n    </part>\n"
            "    <part id=\"4\" subtype=\"modifier_part\">\n      <metadata key=\"name\" value=\"Right\"/>\n    </part>\n"
            "  </object>\n"
            "  <plate>\n    <metadata key=\"plater_id\" value=\"1\"/>\n"
            "    <model_instance>\n      <metadata key=\"object_id\" value=\"2\"/>\n"
            "      <metadata key=\"identify_id\" value=\"20\"/>\n    </model_instance>\n"
            "    <model_instance>\n      <metadata key=\"object_id\" value=\"5\"/>\n"
            "      <metadata key=\"instance_id\" value=\"0\"/>\n"
            "      <metadata key=\"identify_id\" value=\"21\"/>\n    </model_instance>\n"
            "  </plate>\n</config>\n");
  // The source project is untouched.
  EXPECT_EQ(from.triple().model_xml, MODEL);
}

TEST(ObjectOpsBambu, ACopiedSettingsBlockGetsFreshUuids) {
  Project project = sample_project();
  // The two UUIDs are put in different quotes, double here and single below, and on different
  // elements. Both have to be replaced, and each has to keep its kind of quote.
  replace_first(project.settings, "<part id=\"5\" subtype=\"normal_part\">",
                "<part id=\"5\" subtype=\"normal_part\" uuid=\"00000005-aaaa-4bbb-8ccc-dddddddddddd\">");
  replace_first(project.settings, "<metadata key=\"name\" value=\"Ball part\"/>",
                "<metadata key=\"name\" value=\"Ball part\" uuid='00000006-aaaa-4bbb-8ccc-dddddddddddd'/>");
  const ProjectTriple source = project.triple();
  CopyResult copied = copy_bambu(source, source, "6", 1, "1", [](int) { return "Ball"; });
  const std::string& settings = copied.triple.ms_xml;
  const std::size_t block = settings.find("<object id=\"11\">");
  ASSERT_NE(block, std::string::npos);
  // The search starts at the copy's block, since object 6's block further up still holds the
  // source UUIDs. The 6 skips the attribute name, the equals sign and the quote.
  const std::size_t first = settings.find("uuid=\"", block) + 6;
  const std::size_t second = settings.find("uuid='", block) + 6;
  const std::string a = settings.substr(first, 36), b = settings.substr(second, 36);
  EXPECT_TRUE(is_v4_uuid(a)) << a;
  EXPECT_TRUE(is_v4_uuid(b)) << b;
  // Each attribute gets a UUID of its own, not one shared by the whole block.
  EXPECT_NE(a, b);
  // The 9 is the length of the closing tag. The random values are then swapped for X and Y, which
  // makes the rest of the block comparable as fixed text.
  std::string expected = settings.substr(block, settings.find("</object>", block) + 9 - block);
  replace_first(expected, a, "X");
  replace_first(expected, b, "Y");
  EXPECT_EQ(expected,
            "<object id=\"11\">\n    <metadata key=\"name\" value=\"Ball\"/>\n    <metadata key=\"extruder\" value=\"2\"/>\n"
            "    <part id=\"10\" subtype=\"normal_part\" uuid=\"X\">\n"
            "      <metadata key=\"name\" value=\"Ball part\" uuid='Y'/>\n    </part>\n  </object>");
  // The source block keeps its own.
  EXPECT_NE(settings.find("uuid=\"00000005-aaaa-4bbb-8ccc-dddddddddddd\""), std::string::npos);
}

// The sample's lines of object `id` in the model, and in the model settings.
std::string model_lines_of(std::string_view id) {
  // The quote after the id keeps 2 from matching an id such as 20. The 12 covers the closing tag
  // with its indentation and line end, so the cut leaves no blank line behind.
  const std::size_t begin = MODEL.find("  <object id=\"" + std::string(id) + "\"");
  const std::size_t end = MODEL.find("  </object>\n", begin) + 12;
  return MODEL.substr(begin, end - begin);
}

// Returns the line with its line end, ready to be erased as a whole.
std::string item_line_of(std::string_view id) {
  const std::size_t begin = MODEL.find("  <item objectid=\"" + std::string(id) + "\"");
  return MODEL.substr(begin, MODEL.find('\n', begin) + 1 - begin);
}

// The identify_id is needed because the record is matched by its complete text; in the sample,
// object 2 has 140, object 6 has 160 and object 8 has 150.
std::string settings_removed(std::string_view id, std::string_view identify_id) {
  std::string settings = SETTINGS;
  const std::size_t begin = settings.find("  <object id=\"" + std::string(id) + "\">");
  settings.erase(begin, settings.find("  </object>\n", begin) + 12 - begin);
  // Besides the object block above, an object has a record on its plate and a line in the assemble
  // block. All three must go, each as whole lines.
  settings = erased(settings, "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + std::string(id) +
                                  "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n"
                                  "      <metadata key=\"identify_id\" value=\"" + std::string(identify_id) +
                                  "\"/>\n    </model_instance>\n");
  const std::size_t item = settings.find("    <assemble_item object_id=\"" + std::string(id) + "\"");
  settings.erase(item, settings.find('\n', item) + 1 - item);
  return settings;
}

TEST(ObjectOpsBambu, RemovalTakesEveryTraceOfTheObjectAndNothingElse) {
  const Project project = sample_project();
  ProjectTriple triple = remove_bambu(project.triple(), "8");
  EXPECT_EQ(triple.model_xml, erased(erased(MODEL, model_lines_of("8")), item_line_of("8")));
  EXPECT_EQ(triple.ms_xml, settings_removed("8", "150"));
  // Object 6 still uses object_4: the file and its relationship stay.
  EXPECT_EQ(triple.names(), project.triple().names());
  // Only the two texts that were edited count as changed. The relationships and mesh files must
  // not be listed when they stay as they were.
  EXPECT_TRUE(triple.changed_names() == (std::vector<std::string>{"3D/3dmodel.model", "Metadata/model_settings.config"}));

  struct Case {
    std::vector<std::string> removed;
    std::vector<std::string> gone;  // entries and relationship targets
  };
  // A mesh file goes only with the last object that uses it: object_4 survives the removal of
  // object 8 alone but not that of 6 and 8, in either order. Id 77 does not exist, and removing it
  // must change nothing and not throw.
  const Case cases[] = {
      {{"8"}, {}},
      {{"6", "8"}, {"3D/Objects/object_4.model"}},
      {{"8", "6"}, {"3D/Objects/object_4.model"}},
      {{"2"}, {"3D/Objects/object_1.model"}},
      {{"2", "6", "8"}, {"3D/Objects/object_1.model", "3D/Objects/object_4.model"}},
      {{"77"}, {}},
  };
  for (const Case& c : cases) {
    ProjectTriple after = project.triple();
    // Each removal starts from the result of the one before, which is how a file loses its last
    // user.
    for (const std::string& id : c.removed) after = remove_bambu(after, id);
    std::string rels = RELS;
    std::vector<std::string> names = project.triple().names();
    for (const std::string& entry : c.gone) {
      // The expected relationships are the sample's without the full line of each file that is
      // gone.
      const std::size_t line = rels.find(" <Relationship Target=\"/" + entry + "\"");
      rels.erase(line, rels.find('\n', line) + 1 - line);
      names.erase(std::find(names.begin(), names.end(), entry));
    }
    SCOPED_TRACE(c.removed.front() + " of " + std::to_string(c.removed.size()));
    EXPECT_EQ(after.names(), names);
    EXPECT_EQ(*after.find("3D/_rels/3dmodel.model.rels"), rels);
    for (const std::string& id : c.removed) {
      // Components use the objectid attribute too, but the sample's mesh ids 1, 5, 7 and 9 are
      // never ids of build objects, so no match may remain.
      EXPECT_EQ(after.model_xml.find("objectid=\"" + id + "\""), std::string::npos);
      // The instance_id line is included because the same value also appears as an extruder or a
      // plate id, and those stay.
      EXPECT_EQ(after.ms_xml.find("value=\"" + id + "\"/>\n      <metadata key=\"instance_id\""), std::string::npos);
    }
  }
  // With all three objects removed one after the other, no block, record or assemble line may be
  // left.
  const ProjectTriple empty = remove_bambu(remove_bambu(remove_bambu(project.triple(), "2"), "6"), "8");
  EXPECT_EQ(empty.model_xml.find("<object"), std::string::npos);
  EXPECT_EQ(empty.ms_xml.find("<model_instance>"), std::string::npos);
  EXPECT_EQ(empty.ms_xml.find("<assemble_item"), std::string::npos);
}

TEST(ObjectOpsBambu, RemovalTakesItemsWhateverTheirAttributeOrder) {
  Project project = sample_project();
  // Four more items of object 2: the id after a UUID, the id last, a tab with single quotes, and
  // an item with content and its own closing tag. The fifth belongs to object 20 and has to stay.
  const std::string more_items =
      "  <item p:UUID=\"00000007-b1ec-4553-aec9-835e5b724bb4\" objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 1 1 1\"/>\n"
      "  <item transform=\"1 0 0 0 1 0 0 0 1 2 2 2\" objectid=\"2\"/>\n"
      "\t<item printable=\"1\" objectid='2'/>\n"
      "  <item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 3 3 3\">\n   <metadata name=\"x\">y</metadata>\n  </item>\n"
      "  <item objectid=\"20\" transform=\"1 0 0 0 1 0 0 0 1 3 3 3\"/>\n";
  project.model = inserted(project.model, " </build>", more_items);
  ProjectTriple triple = remove_bambu(project.triple(), "2");
  // Only the line of object 20 is left of those added, and no blank or half lines remain in place
  // of the others.
  EXPECT_EQ(triple.model_xml,
            inserted(erased(erased(MODEL, model_lines_of("2")), item_line_of("2")), " </build>",
                     "  <item objectid=\"20\" transform=\"1 0 0 0 1 0 0 0 1 3 3 3\"/>\n"));
}

TEST(ObjectOpsBambu, RemovalLeavesMeshesInTheMainModel) {
  zip::ZipEntries entries;
  ProjectTriple triple = remove_bambu(ProjectTriple(entries, MAIN_MESH_MODEL, MAIN_MESH_SETTINGS), "2");
  const std::size_t begin = MAIN_MESH_MODEL.find("  <object id=\"2\"");
  std::string expected = MAIN_MESH_MODEL;
  // The cut ends where object 3 begins, so object 1, which held the mesh of object 2, is still
  // expected even though no component refers to it any more.
  expected.erase(begin, MAIN_MESH_MODEL.find("  <object id=\"3\"") - begin);
  expected = erased(expected, "  <item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 20 20 0\"/>\n");
  EXPECT_EQ(triple.model_xml, expected);
  EXPECT_NE(triple.model_xml.find("<object id=\"1\""), std::string::npos);
}

TEST(ObjectOpsBambu, TheHighestIdCountsEveryMeshFileThatIsText) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::int64_t expected;
  };
  // The higher id comes first, so taking the last one found would give 2 instead of 4.
  const std::string model = "<model><resources><object id=\"4\"/><object id=\"2\"/></resources></model>";
  // A mesh file is one under 3D/Objects that ends in .model, whatever its base name. Another
  // folder or ending leaves the result at the main model's 4. So does a file with bytes that are
  // not UTF-8, even though its tag would be readable.
  const Case cases[] = {
      {"the main model alone", {}, 4},
      {"mesh files", {{"3D/Objects/object_1.model", "<object id=\"9\"/>"}, {"3D/Objects/x.model", "<object id=\"7\"/>"}}, 9},
      {"not a mesh file", {{"3D/Other/object_1.model", "<object id=\"9\"/>"}, {"3D/Objects/object_1.txt", "<object id=\"9\"/>"}}, 4},
      {"not UTF-8", {{"3D/Objects/object_1.model", "\xff<object id=\"9\"/>"}}, 4},
      // Stored with backslashes, it is still the same file to the slicer.
      {"backslash name", {{"3D\\Objects\\object_1.model", "<object id=\"9\"/>"}}, 9},
  };
  for (const Case& c : cases) {
    zip::ZipEntries entries;
    for (const auto& [name, bytes] : c.entries) entries.set(name, bytes);
    EXPECT_EQ(max_object_id(ProjectTriple(entries, model, "")), c.expected) << c.name;
  }
  zip::ZipEntries entries;
  ProjectTriple triple(entries, "", "");
  // Without any object the result is 0, which makes 1 the first id to hand out.
  EXPECT_EQ(max_object_id(triple), 0);
  // A file put into the triple later counts at once, as copies made in a row rely on it: the
  // second must see the ids that the first has used.
  triple.put("3D/Objects/object_3.model", "<object id=\"12\"/>");
  EXPECT_EQ(max_object_id(triple), 12);
}

// Damaged texts give a result or a refusal, never a crash: every cut of the sample's texts.
TEST(ObjectOpsBambu, CutTextsGiveAResultOrARefusal) {
  // The two texts of the triple and the mesh file that objects 6 and 8 share; one of them is cut
  // at a time while the other two stay whole.
  const std::string texts[] = {MODEL, SETTINGS, mesh_file({MESH_5, MESH_7, MESH_9})};
  for (int which = 0; which < 3; ++which) {
    // Starts with an empty text and grows by five bytes, so the cuts fall inside tags, attribute
    // names and values as well as between lines.
    for (std::size_t cut = 0; cut < texts[which].size(); cut += 5) {
      Project damaged = sample_project();
      const std::string text = texts[which].substr(0, cut);
      if (which == 0) damaged.model = text;
      if (which == 1) damaged.settings = text;
      if (which == 2) damaged.entries.set("3D/Objects/object_4.model", text);
      const ProjectTriple triple = damaged.triple();
      // Object 2 has a mesh file to itself, and object 8 has two parts in a shared file, so both
      // ways through the copying meet the damage.
      for (const char* id : {"2", "8"}) {
        // Only a ProjectError is accepted as a refusal; an exception of another kind, such as one
        // for a position out of range, leaves the test and fails it.
        try {
          CopyResult copied = copy_bambu(triple, triple, id, 2, "2", copy_name);
          // Removal also has to cope with what a copy made from a damaged text.
          remove_bambu(copied.triple, id);
        } catch (const ProjectError&) {
        }
        // Stands outside the try block: unlike a copy, a removal has to give a result for every
        // cut, and a refusal here fails the test.
        remove_bambu(triple, id);
      }
    }
  }
}

// Tags opened and never closed, by the hundred thousand, are read past in one pass.
TEST(ObjectOpsBambu, TagsNeverClosedCostOnePass) {
  // The tags carry the id that is copied below, so each one looks like the start of a match.
  // Looking for the end of every tag separately would take time that grows with the square of
  // their number.
  std::string model_junk, settings_junk;
  for (const char* tag : {"<object id=\"8\" ", "<item objectid=\"8\" ", "<component ", "<object id=\"8\">"})
    for (int i = 0; i < 100000; ++i) model_junk += tag;
  for (const char* tag : {"<object id=\"8\">", "<model_instance>", "<metadata ", "<plate>", "<assemble_item "})
    for (int i = 0; i < 100000; ++i) settings_junk += tag;
  Project project = sample_project();
  // The real lines come before the junk in both texts, so they are found first; in the mesh file
  // below, the junk stands on both sides.
  project.model = inserted(project.model, " </build>", model_junk);
  project.settings = inserted(project.settings, "</config>", settings_junk);
  project.entries.set("3D/Objects/object_4.model", model_junk + mesh_file({MESH_5, MESH_7, MESH_9}) + model_junk);
  const ProjectTriple triple = project.triple();
  CopyResult copied = copy_bambu(triple, triple, "8", 2, "2", copy_name);
  // The junk adds no higher id, so the count goes on from 9: the first copy takes 10 and 11 for
  // its meshes and 12 for itself, the second 13, 14 and 15.
  EXPECT_EQ(copied.new_ids, (std::vector<std::string>{"12", "15"}));
  const ProjectTriple removed = remove_bambu(copied.triple, "8");
  // The UUID attribute tells the real object 8 from the junk, whose tags have the same id but no
  // UUID.
  EXPECT_EQ(removed.model_xml.find("<object id=\"8\" p:UUID"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::project
