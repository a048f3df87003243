/*
 * Plays a merge by splicing text into a donor 3MF package and reports the outcome in result.json.
 * play_bambu_merge settles the scenario and arguments, and merge then reads the donor and the STL
 * files before it changes an entry. New elements are gathered as strings and placed by offsets
 * into copies of the donor's texts, so nothing is parsed into a document tree or written out
 * again. Ids, file numbers and UUIDs come from counters started above what the donor uses. A
 * failure on the way is thrown as a Refusal, whose message becomes the result file.
 */
#include "fakes/fake_merge.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "project/project_text.hpp"
#include "zip/archive.hpp"
#include "zip/writer.hpp"

namespace tolvane::fakes {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view MAIN_MODEL = "3D/3dmodel.model";
constexpr std::string_view MODEL_SETTINGS = "Metadata/model_settings.config";
constexpr std::string_view MODEL_RELS = "3D/_rels/3dmodel.model.rels";
constexpr std::string_view MODEL_RELATIONSHIP_TYPE = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
// The sub-files written here use p:UUID, so the p prefix has to stay bound to the production
// namespace.
constexpr std::string_view MODEL_NAMESPACES =
    "unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:BambuStudio=\"http://schemas.bambulab.com/package/2021\" "
    "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" requiredextensions=\"p\"";
// The slicer's UUIDs are a counter in front of a fixed tail per kind of element.
constexpr std::string_view OBJECT_UUID_TAIL = "-61cb-4c03-9d28-80fed5dfa1dc";
// A mesh and the component that names it are given the same counter, so it is the differing tails
// that keep their UUIDs apart.
constexpr std::string_view MESH_UUID_TAIL = "-81cb-4c03-9d28-80fed5dfa1dc";
constexpr std::string_view COMPONENT_UUID_TAIL = "-b206-40ff-9872-83e8017abed1";
constexpr std::string_view ITEM_UUID_TAIL = "-b1ec-4553-aec9-835e5b724bb4";

const char* const GOOD_RESULT = R"({"return_code": 0, "error_string": ""})";
const char* const MODEL_REFUSED = R"({"return_code": -66, "error_string": "Failed to load the model file."})";
const char* const PROJECT_REFUSED = R"({"return_code": -66, "error_string": "Failed to load the project file."})";

// What the engine refuses to merge; the message is the whole result file.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The name is relative to the working folder, and a file already there is replaced.
void write(const std::string& name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Nothing means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The buffer holds the longest value, the 20 characters of the lowest 64-bit number. to_chars
// ignores the locale, so no digit grouping can slip into the XML.
std::string decimal(std::int64_t value) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Gives the shortest text that reads back as the same float, so 40.0f becomes "40". Negative zero
// equals 0 and is therefore written as "0", not "-0".
std::string number(float value) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value == 0 ? 0.0f : value).ptr);
}


// ---- the model files ----

struct Mesh {
  std::vector<std::array<float, 3>> vertices;
  // Indexes into vertices, counted from 0.
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

// Corners shared by several triangles become one vertex; a triangle with two equal corners is
// dropped, since a 3MF triangle names three different vertices.
Mesh mesh_of_corners(const std::vector<std::array<float, 3>>& corners) {
  Mesh mesh;
  // Corners match by exact value, with no tolerance. A NaN would break the map's ordering, so both
  // STL readers refuse numbers that are not finite before they get here.
  std::map<std::array<float, 3>, std::uint32_t> index;
  for (std::size_t first = 0; first + 3 <= corners.size(); first += 3) {
    std::array<std::uint32_t, 3> triangle{};
    for (std::size_t k = 0; k < 3; ++k) {
      // The size is the index the corner will get if it is new. Corners A B C, A C D give four
      // vertices and the triangles 0 1 2 and 0 2 3.
      auto [found, added] = index.try_emplace(corners[first + k], static_cast<std::uint32_t>(mesh.vertices.size()));
      if (added) mesh.vertices.push_back(corners[first + k]);
      triangle[k] = found->second;
    }
    // Dropping a triangle leaves its corners in vertices, so the list can hold a vertex that no
    // triangle names.
    if (triangle[0] != triangle[1] && triangle[1] != triangle[2] && triangle[0] != triangle[2])
      mesh.triangles.push_back(triangle);
  }
  return mesh;
}

// Starts at the highest byte and shifts down to the lowest: 01 02 00 00 gives 513. The cast keeps
// bytes above 127 from turning negative. The caller makes sure four bytes exist at the offset.
std::uint32_t little_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  return value;
}

// A binary STL: an 80-byte header, the triangle count, then 50 bytes per triangle (normal, three
// corners, two attribute bytes). Nothing when the size does not fit the count.
std::optional<std::vector<std::array<float, 3>>> binary_corners(std::string_view bytes) {
  if (bytes.size() < 84) return std::nullopt;
  // Held in 64 bits so that 50 * count cannot wrap for a huge count read from a text file's bytes.
  const std::uint64_t count = little_u32(bytes, 80);
  // The size must match exactly: 12 triangles need 84 + 600 = 684 bytes. A count of zero also goes
  // on to the ASCII reader.
  if (count == 0 || bytes.size() != 84 + 50 * count) return std::nullopt;
  std::vector<std::array<float, 3>> corners;
  for (std::uint64_t t = 0; t < count; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      std::array<float, 3> corner{};
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // The 12 skips the normal. For the second triangle's last corner, y lies at 84 + 50 + 12 +
        // 24 + 4 = 174.
        const std::uint32_t bits = little_u32(bytes, 84 + 50 * t + 12 + 12 * k + 4 * axis);
        std::memcpy(&corner[axis], &bits, sizeof bits);
        // Throws instead of returning nothing: the size has already shown the file to be binary,
        // so trying it as ASCII would make no sense.
        if (!std::isfinite(corner[axis])) throw Refusal(MODEL_REFUSED);
      }
      corners.push_back(corner);
    }
  }
  return corners;
}

// An ASCII STL: "solid", then facets whose loops name three "vertex x y z" corners each.
std::vector<std::array<float, 3>> ascii_corners(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The words are views into the text, which must outlive them.
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && is_blank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  // An empty file and other kinds of text are refused here. The comparison is case-sensitive.
  if (words.empty() || words.front() != "solid") throw Refusal(MODEL_REFUSED);
  std::vector<std::array<float, 3>> corners;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (words[w] != "vertex") continue;
    // The last coordinate sits at w + 3, which must still be a valid index.
    if (w + 3 >= words.size()) throw Refusal(MODEL_REFUSED);
    std::array<float, 3> corner{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const std::string_view word = words[w + 1 + axis];
      auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), corner[axis]);
      // The whole word has to be used up, so "1.0x" is refused. from_chars also accepts "nan" and
      // "inf", hence the check for finite values.
      if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(corner[axis]))
        throw Refusal(MODEL_REFUSED);
    }
    corners.push_back(corner);
    // Steps over the three coordinates; the loop's own increment then moves to the word after
    // them.
    w += 3;
  }
  if (corners.size() % 3 != 0) throw Refusal(MODEL_REFUSED);
  return corners;
}

Mesh read_stl(const std::string& path) {
  const std::optional<std::string> bytes = read(path);
  if (!bytes) throw Refusal(MODEL_REFUSED);
  // A binary STL may begin with "solid" too; its size against its count tells it apart.
  std::optional<std::vector<std::array<float, 3>>> corners = binary_corners(*bytes);
  Mesh mesh = mesh_of_corners(corners ? *corners : ascii_corners(*bytes));
  // Refusing a mesh without triangles also guarantees at least three vertices, which merge relies
  // on when it takes the first one.
  if (mesh.triangles.empty()) throw Refusal(MODEL_REFUSED);
  return mesh;
}

// ---- scanning the donor's texts ----

// The value of attribute `name` in `tag`, or nothing.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  // The leading space keeps a search for id from matching inside objectid. The value comes back as
  // it stands in the text, with entities such as &amp; not decoded.
  const std::string pattern = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(pattern);
  if (at == npos) return std::nullopt;
  const std::size_t begin = at + pattern.size();
  const std::size_t end = tag.find('"', begin);
  if (end == npos) return std::nullopt;
  return tag.substr(begin, end - begin);
}

// Every opening tag named `name` in `text`, up to its '>'.
std::vector<std::string_view> tags(std::string_view text, std::string_view name) {
  std::vector<std::string_view> found;
  const std::string open = "<" + std::string(name);
  for (std::size_t at = text.find(open); at != npos; at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    // The character after the name must end it, so "object" does not match <objects> and
    // "Relationship" does not match <Relationships>.
    if (after >= text.size() || !(text[after] == ' ' || text[after] == '\t' || text[after] == '\n' ||
                                  text[after] == '/' || text[after] == '>'))
      continue;
    const std::size_t close = text.find('>', after);
    if (close == npos) break;
    found.push_back(text.substr(at, close + 1 - at));
  }
  return found;
}

// Gives 0 for text that is not wholly a number or does not fit. The callers take a maximum that
// starts at 0, so such values have no effect there.
std::int64_t whole(std::string_view digits) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

bool is_model_entry(std::string_view name) { return name == MAIN_MODEL || (name.starts_with("3D/") && name.ends_with(".model")); }

// Where lines go so that they stand on their own before the closing tag at `at`.
std::size_t line_start(std::string_view text, std::size_t at) {
  // Walks back over the indentation. For "a\n  </build>" with the tag at 4 the answer is 2; if
  // something other than blanks comes before the tag on its line, the answer is the tag's own
  // position.
  std::size_t start = at;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  return start == 0 || text[start - 1] == '\n' ? start : at;
}

struct Insertion {
  // An offset into the text as it was before any insertion, at most its length.
  std::size_t at = 0;
  std::string text;
};

// `text` with the insertions made; insertions at one place keep their order.
std::string inserted(std::string_view text, std::vector<Insertion> insertions) {
  // Sorting lets the callers list insertions in any order, and the stable sort keeps those at one
  // offset in the order given.
  std::stable_sort(insertions.begin(), insertions.end(), [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
  std::string result;
  std::size_t copied = 0;
  for (const Insertion& insertion : insertions) {
    // Copies the stretch since the last insertion, which is empty when two share an offset: X and
    // Y both at 2 in "abcd" give "abXYcd".
    result.append(text.substr(copied, insertion.at - copied));
    result += insertion.text;
    copied = insertion.at;
  }
  result.append(text.substr(copied));
  return result;
}

// Shaped UUIDs that no element of the file has yet.
class UuidMaker {
 public:
  explicit UuidMaker(const zip::ZipEntries& entries) {
    for (const zip::ZipEntries::Entry& entry : entries) {
      if (!is_model_entry(entry.name)) continue;
      const std::string_view text = entry.bytes;
      // Matches the attribute under any namespace prefix, p:UUID included. The 6 below is the
      // length of the pattern.
      for (std::size_t at = text.find("UUID=\""); at != npos; at = text.find("UUID=\"", at + 1)) {
        const std::size_t end = text.find('"', at + 6);
        if (end != npos) taken_.insert(std::string(text.substr(at + 6, end - at - 6)));
      }
    }
  }
  // The counter becomes the first eight hex digits, so 0x80000 starts the UUID with "00080000". If
  // that UUID is taken, the next counter is tried.
  std::string make(std::uint64_t counter, std::string_view tail) {
    for (;; ++counter) {
      static constexpr char HEX[] = "0123456789abcdef";
      std::string uuid(8, '0');
      std::uint64_t rest = counter & 0xFFFFFFFF;
      for (int i = 7; i >= 0; --i, rest >>= 4) uuid[static_cast<std::size_t>(i)] = HEX[rest & 0xF];
      uuid += tail;
      // The insertion is both the test and the reservation, so a UUID handed out here cannot be
      // handed out again.
      if (taken_.insert(uuid).second) return uuid;
    }
  }

 private:
  std::set<std::string> taken_;
};

// ---- the merge ----

struct Placed {
  std::string name;  // the model file's name
  // The name inside the package, without the leading slash that component paths and relationship
  // targets add.
  std::string mesh_entry;
  // The mesh object's id within its sub-file; object_id below is the object in the main model that
  // the build item places.
  std::int64_t mesh_id = 0;
  std::int64_t object_id = 0;
  std::int64_t identify_id = 0;
  std::string transform;
};

std::string mesh_file(const Mesh& mesh, std::int64_t mesh_id, const std::string& uuid) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model " + std::string(MODEL_NAMESPACES) +
                     ">\n <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n <resources>\n  <object id=\"" +
                     decimal(mesh_id) + "\" p:UUID=\"" + uuid + "\" type=\"model\">\n   <mesh>\n    <vertices>\n";
  for (const auto& v : mesh.vertices)
    text += "     <vertex x=\"" + number(v[0]) + "\" y=\"" + number(v[1]) + "\" z=\"" + number(v[2]) + "\"/>\n";
  text += "    </vertices>\n    <triangles>\n";
  for (const auto& t : mesh.triangles)
    text += "     <triangle v1=\"" + decimal(t[0]) + "\" v2=\"" + decimal(t[1]) + "\" v3=\"" + decimal(t[2]) + "\"/>\n";
  // The build is empty because the main model's item does the placing.
  return text + "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build/>\n</model>\n";
}

// The instance is 0 because merge places an added object once.
std::string membership_record(const Placed& placed) {
  return "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + decimal(placed.object_id) +
         "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"identify_id\" value=\"" +
         decimal(placed.identify_id) + "\"/>\n    </model_instance>\n";
}

std::string relationship(std::string_view entry, std::string_view id) {
  return " <Relationship Target=\"/" + std::string(entry) + "\" Id=\"" + std::string(id) + "\" Type=\"" +
         std::string(MODEL_RELATIONSHIP_TYPE) + "\"/>\n";
}

// The relationship list of a model without one: every sub-file its components name.
std::string new_relationship_list(std::string_view model) {
  // Expects the merged model, so that the new sub-files are listed along with the donor's.
  std::string lines;
  std::set<std::string_view> listed;
  int number = 0;
  for (std::string_view component : tags(model, "component")) {
    std::optional<std::string_view> path = attribute(component, "p:path");
    // Several components may share a sub-file, which gets one relationship; a component without a
    // path refers to an object in the same file.
    if (!path || !listed.insert(*path).second) continue;
    // Takes off the leading slash, since relationship puts one on.
    lines += relationship(path->substr(path->starts_with('/') ? 1 : 0), "rel-" + decimal(++number));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n" +
         lines + "</Relationships>\n";
}

// Turns any failure to read the package into the project refusal, whatever the zip reader threw.
zip::ZipEntries read_donor(const std::string& path) {
  try {
    return zip::read_zip_file(path);
  } catch (const std::exception&) {
    throw Refusal(PROJECT_REFUSED);
  }
}

// The donor is checked before the models are read, so when both are bad the project is what gets
// refused. The entries returned are a changed copy in memory; the donor file is not written to.
zip::ZipEntries merge(const std::string& donor_path, const std::vector<std::string>& model_paths) {
  zip::ZipEntries entries = read_donor(donor_path);
  const std::string* model_text = entries.find(MAIN_MODEL);
  const std::string* settings_text = entries.find(MODEL_SETTINGS);
  if (!model_text || !settings_text) throw Refusal(PROJECT_REFUSED);
  // Copies, since adding entries may move the bytes of those in the map.
  const std::string model = *model_text;
  const std::string settings = *settings_text;
  const std::size_t resources_end = model.find("</resources>");
  const std::size_t build_end = model.find("</build>");
  const std::size_t config_end = settings.find("</config>");
  // The closing tags are the insertion points, so a donor with a self-closing <build/> is refused
  // as well.
  if (resources_end == npos || build_end == npos || config_end == npos) throw Refusal(PROJECT_REFUSED);

  std::vector<Mesh> meshes;
  for (const std::string& path : model_paths) meshes.push_back(read_stl(path));

  std::int64_t highest_id = 0;
  std::int64_t highest_file = 0;
  for (const zip::ZipEntries::Entry& entry : entries) {
    if (!is_model_entry(entry.name)) continue;
    for (std::string_view tag : tags(entry.bytes, "object"))
      if (std::optional<std::string_view> id = attribute(tag, "id")) highest_id = std::max(highest_id, whole(*id));
    std::string_view name = entry.name;
    if (name.starts_with("3D/Objects/object_")) {
      // The prefix has 18 characters and ".model" has 6, so "3D/Objects/object_12.model" leaves
      // "12". A name with other text there counts as 0.
      name.remove_prefix(18);
      name.remove_suffix(6);
      highest_file = std::max(highest_file, whole(name));
    }
  }
  std::int64_t highest_identify = 0;
  for (std::string_view tag : tags(settings, "metadata")) {
    std::optional<std::string_view> value = attribute(tag, "value");
    if (attribute(tag, "key") == "identify_id" && value) highest_identify = std::max(highest_identify, whole(*value));
  }

  // Built before the new sub-files go in; from then on it remembers the UUIDs it makes itself.
  UuidMaker uuids(entries);
  std::string objects, items, blocks, records, assembled;
  std::vector<Placed> placed;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    Mesh& mesh = meshes[k];
    // The mesh is centred on its object's origin; the item puts it down off the plate's centre,
    // resting on the plate, for the arrange that follows to move.
    std::array<float, 3> low = mesh.vertices.front(), high = low;
    for (const auto& v : mesh.vertices)
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // Includes vertices left over from dropped triangles, so these count towards the centre
        // too.
        low[axis] = std::min(low[axis], v[axis]);
        high[axis] = std::max(high[axis], v[axis]);
      }
    for (auto& v : mesh.vertices)
      for (std::size_t axis = 0; axis < 3; ++axis)
        v[axis] = static_cast<float>(v[axis] - (static_cast<double>(low[axis]) + high[axis]) / 2);
    // Measured again on the rounded coordinates rather than taken as half the height, so that the
    // item's z cancels the lowest vertex exactly.
    float bottom = mesh.vertices.front()[2];
    for (const auto& v : mesh.vertices) bottom = std::min(bottom, v[2]);

    Placed object;
    object.name = std::filesystem::path(model_paths[k]).filename().string();
    // Two ids per model: with a highest id of 7 the first mesh gets 8 and its object 9, and the
    // next pair is 10 and 11.
    object.mesh_id = highest_id + 1;
    object.object_id = highest_id + 2;
    highest_id += 2;
    // The counter runs on across models, and the loop below steps past names already in the
    // package.
    object.mesh_entry = "3D/Objects/object_" + decimal(++highest_file) + ".model";
    while (entries.contains(object.mesh_entry)) object.mesh_entry = "3D/Objects/object_" + decimal(++highest_file) + ".model";
    object.identify_id = ++highest_identify;
    // An identity rotation followed by the offset. Models stand in a row 50 mm apart, at x = 40,
    // 90, 140; a mesh whose bottom is at -15 is raised by 15.
    object.transform = "1 0 0 0 1 0 0 0 1 " + number(40.0f + 50.0f * static_cast<float>(k)) + " 60 " + number(-bottom);
    // Shifting the id puts it in the first four hex digits: mesh 8 starts its UUID with
    // "00080000", while object 9 starts with "00000009".
    const auto mesh_key = static_cast<std::uint64_t>(object.mesh_id) << 16;
    // A file name may hold an ampersand or a quote, which would break the attribute it is written
    // into.
    const std::string name = project::escape_attribute(object.name);

    entries.insert(object.mesh_entry, mesh_file(mesh, object.mesh_id, uuids.make(mesh_key, MESH_UUID_TAIL)));
    // The component's objectid is the mesh's id inside the sub-file named by the path, not the id
    // of the object around it.
    objects += "  <object id=\"" + decimal(object.object_id) + "\" p:UUID=\"" +
               uuids.make(static_cast<std::uint64_t>(object.object_id), OBJECT_UUID_TAIL) +
               "\" type=\"model\">\n   <components>\n    <component p:path=\"/" + object.mesh_entry + "\" objectid=\"" +
               decimal(object.mesh_id) + "\" p:UUID=\"" + uuids.make(mesh_key, COMPONENT_UUID_TAIL) +
               "\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n   </components>\n  </object>\n";
    items += "  <item objectid=\"" + decimal(object.object_id) + "\" p:UUID=\"" +
             uuids.make(static_cast<std::uint64_t>(object.object_id), ITEM_UUID_TAIL) + "\" transform=\"" +
             object.transform + "\" printable=\"1\"/>\n";
    // The settings block carries the placed object's id, and its part the mesh's id.
    blocks += "  <object id=\"" + decimal(object.object_id) + "\">\n    <metadata key=\"name\" value=\"" + name +
              "\"/>\n    <metadata key=\"extruder\" value=\"1\"/>\n    <part id=\"" + decimal(object.mesh_id) +
              "\" subtype=\"normal_part\">\n      <metadata key=\"name\" value=\"" + name + "\"/>\n    </part>\n  </object>\n";
    records += membership_record(object);
    assembled += "   <assemble_item object_id=\"" + decimal(object.object_id) + "\" instance_id=\"0\" transform=\"" +
                 object.transform + "\" offset=\"0 0 0\" />\n";
    // Moved last, since the strings above still read its fields.
    placed.push_back(std::move(object));
  }

  // Both offsets were found in the unchanged model; inserted allows for the first insertion when
  // it makes the second.
  const std::string merged_model = inserted(model, {{line_start(model, resources_end), objects},
                                                    {line_start(model, build_end), items}});
  // Object blocks go before the plates; the records into the first plate, or a first plate made
  // for them when the donor has none.
  std::vector<Insertion> settings_edits;
  const std::size_t first_plate = settings.find("<plate>");
  settings_edits.push_back({line_start(settings, first_plate != npos ? first_plate : config_end), blocks});
  // Searching from the first plate's opening tag finds the end of that plate.
  const std::size_t plate_end = first_plate != npos ? settings.find("</plate>", first_plate) : npos;
  if (plate_end != npos) {
    settings_edits.push_back({line_start(settings, plate_end), records});
  } else {
    // Without any plate this shares its offset with the object blocks, and being pushed after them
    // keeps the plate behind them.
    settings_edits.push_back({line_start(settings, config_end),
                              "  <plate>\n    <metadata key=\"plater_id\" value=\"1\"/>\n    <metadata key=\"plater_name\" "
                              "value=\"\"/>\n    <metadata key=\"locked\" value=\"false\"/>\n" + records + "  </plate>\n"});
  }
  if (const std::size_t assemble_end = settings.find("</assemble>"); assemble_end != npos)
    settings_edits.push_back({line_start(settings, assemble_end), assembled});
  std::string merged_settings = inserted(settings, std::move(settings_edits));

  // Looked up after the sub-files were added, because an earlier pointer could have been left
  // dangling.
  if (const std::string* rels = entries.find(MODEL_RELS)) {
    const std::string_view text = *rels;
    const std::size_t list_end = text.find("</Relationships>");
    if (list_end == npos) throw Refusal(PROJECT_REFUSED);
    std::set<std::string, std::less<>> ids;
    for (std::string_view tag : tags(text, "Relationship"))
      if (std::optional<std::string_view> id = attribute(tag, "Id")) ids.emplace(*id);
    std::string lines;
    int number = 0;
    for (const Placed& object : placed) {
      std::string id;
      // Skips ids the donor already uses: if it has rel-1, the first new one is rel-2. The number
      // carries on to the next object, so the new ids differ from each other as well.
      do id = "rel-" + decimal(++number);
      while (ids.contains(id));
      lines += relationship(object.mesh_entry, id);
    }
    entries.set(std::string(MODEL_RELS), inserted(text, {{line_start(text, list_end), lines}}));
  } else {
    // Uses the merged text, since the donor's own would leave out the new sub-files.
    entries.insert(std::string(MODEL_RELS), new_relationship_list(merged_model));
  }
  entries.set(std::string(MAIN_MODEL), merged_model);
  entries.set(std::string(MODEL_SETTINGS), std::move(merged_settings));
  return entries;
}

}  // namespace

int play_bambu_merge(const std::string& scenario, const std::vector<std::string>& arguments) {
  // These first scenarios return before the arguments are looked at, so they end the same way with
  // any command line.
  if (scenario == "long_run") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (scenario == "no_result") return 0;
  if (scenario == "not_json") {
    write("result.json", "this is not JSON");
    return 0;
  }
  // The engine's own exit code is not what the program reads; the result file is.
  if (scenario == "merge_error") {
    write("result.json", MODEL_REFUSED);
    return 1;
  }
  std::string out_name;
  std::vector<std::string> files;  // the donor, then the model files
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // These two options take a value, which is skipped so that the 1 after --arrange is not
    // mistaken for the donor. Other options are ignored, as is one of these standing last without
    // a value.
    if ((argument == "--export-3mf" || argument == "--arrange") && i + 1 < arguments.size()) {
      if (argument == "--export-3mf") out_name = arguments[i + 1];
      ++i;
    } else if (!argument.starts_with("--")) {
      files.push_back(argument);
    }
  }
  if (files.empty() || out_name.empty()) {
    write("result.json", PROJECT_REFUSED);
    return 1;
  }
  try {
    // There is at least the donor in files here, so begin() + 1 is valid; with no models the list
    // is empty.
    const std::vector<std::string> models(files.begin() + 1, files.end());
    // The merge_no_object scenario does not open the model files, so a bad one goes unnoticed
    // there.
    const zip::ZipEntries project = scenario == "merge_no_object" ? read_donor(files.front()) : merge(files.front(), models);
    // The merge has run by now even when its output is held back, so merge_no_project still
    // refuses a bad donor or model.
    if (scenario != "merge_no_project") write(out_name, zip::write_zip(project));
  } catch (const Refusal& refusal) {
    // Refusal has to be caught before std::exception, its base, or its own message would be lost
    // to the general one below.
    write("result.json", refusal.what());
    return 1;
  } catch (const std::exception&) {
    write("result.json", PROJECT_REFUSED);
    return 1;
  }
  // Written after the project, so a good result does not appear when the merge or the packing has
  // thrown.
  write("result.json", GOOD_RESULT);
  return 0;
}

}  // namespace tolvane::fakes
