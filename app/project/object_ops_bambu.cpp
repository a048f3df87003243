// Copying and removing objects in the Bambu-format layout, and the ids and UUIDs they take.
//
// Every scan here moves forward through its text (positions never go back to the start for the
// next match), so a damaged text of any size costs one pass. A copy reads each source mesh file
// once per call and builds each new mesh file in one pass; the main model and the model settings
// are rebuilt once per call, whatever the number of copies.
#include "project/object_ops.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "platform/secure_random.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "text/fast_find.hpp"
#include "text/forward_find.hpp"

namespace tolvane::project {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// The slicer reads object ids as 32-bit ints.
constexpr std::int64_t HIGHEST_OBJECT_ID = 2147483647;
constexpr std::string_view MESH_FOLDER = "3D/Objects/";
constexpr std::string_view MESH_FILE_PREFIX = "3D/Objects/object_";
constexpr std::string_view MESH_FILE_SUFFIX = ".model";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number that `digits` (all of it) is, or nothing when it is not digits or too big.
std::optional<std::int64_t> whole_number(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string decimal(std::int64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Some archive writers store names with backslashes, which the zip writer turns into slashes; an
// entry so stored is the same file to the slicer and must count as one.
char slash_of(char c) { return c == '\\' ? '/' : c; }

bool starts_with_path(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (slash_of(name[i]) != prefix[i]) return false;
  return true;
}

// The name under which `entry` is stored in the triple: itself, or its backslash form; nothing
// when neither is there.
std::optional<std::string> stored_name(const ProjectTriple& triple, std::string_view entry) {
  if (triple.contains(entry)) return std::string(entry);
  std::string backslashed(entry);
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  if (backslashed != entry && triple.contains(backslashed)) return backslashed;
  return std::nullopt;
}

// The entry a p:path or relationship Target names: its value resolved, without the leading "/".
std::string entry_of_path(std::string_view path) {
  std::string entry = unescape_attribute(path);
  if (!entry.empty() && entry.front() == '/') entry.erase(0, 1);
  return entry;
}

// ---- edits ----

// `length` bytes at `at` replaced by `text` (an insertion when 0).
struct Edit {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string text;
};

// `text` with the edits made, in one pass. Insertions at one place keep their order. An edit that
// overlaps an earlier one (only a damaged text gives such, e.g. an attribute name inside another
// attribute's value) is left out rather than let it garble the text.
std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::size_t size = text.size();
  for (const Edit& edit : edits) size += edit.text.size();
  std::string result;
  result.reserve(size);
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.at < copied || edit.at > text.size() || edit.length > text.size() - edit.at) continue;
    result.append(text.substr(copied, edit.at - copied));
    result += edit.text;
    copied = edit.at + edit.length;
  }
  result.append(text.substr(copied));
  return result;
}

// Replaces `value` (a view into `base`) by `text`; `base` is the text the edits will be made on.
void replace_value(std::vector<Edit>& edits, std::string_view base, std::string_view value, std::string text) {
  edits.push_back({static_cast<std::size_t>(value.data() - base.data()), value.size(), std::move(text)});
}

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A match widened to its lines: the spaces or tabs before it and one line break after it.
Span line_of(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
  if (end < text.size() && text[end] == '\n') {
    ++end;
  } else if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') {
    end += 2;
  }
  return {begin, end};
}

std::string_view text_of(std::string_view text, Span span) { return text.substr(span.begin, span.end - span.begin); }

// `text` without the spans (overlapping ones joined), in one pass.
std::string without_spans(std::string_view text, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Edit> edits;
  for (const Span& span : spans) {
    if (!edits.empty() && span.begin <= edits.back().at + edits.back().length) {
      std::size_t end = std::max(edits.back().at + edits.back().length, span.end);
      edits.back().length = end - edits.back().at;
    } else {
      edits.push_back({span.begin, span.end - span.begin, {}});
    }
  }
  return apply_edits(text, std::move(edits));
}

// Where lines go so that they stand on lines of their own before the closing tag at `at`: the
// start of that tag's line when only spaces or tabs precede it there, else the tag itself.
std::size_t place_before(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  return start == 0 || text[start - 1] == '\n' ? start : at;
}

// Appends `lines`, ending them with a line break when they have none.
void append_lines(std::string& to, std::string_view lines) {
  to += lines;
  if (!lines.ends_with('\n')) to += '\n';
}

// ---- scanners ----

// Whether the tag name at `at` ("<name") ends there: white space, '>' or '/' follows.
bool name_ends(std::string_view text, std::size_t at, std::size_t name_size) {
  const std::size_t after = at + name_size;
  return after < text.size() && (is_space(text[after]) || text[after] == '>' || text[after] == '/');
}

// An object element: its opening tag, its id (empty when it has none), and where it begins (its
// '<') and ends (after its "</object>", or its tag when self-closing).
struct ObjectElement {
  std::string_view tag;
  std::string_view id;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Every object element of a model text in file order, each up to the first "</object>" after it.
// One that is never closed is not an element.
std::vector<ObjectElement> object_elements(std::string_view text) {
  std::vector<ObjectElement> found;
  TagFinder tags(text);
  bool closes_left = true;
  std::size_t at = text::fast_find(text, "<object");
  while (at != npos) {
    std::size_t next = at + 1;
    std::optional<std::string_view> tag = name_ends(text, at, 7) ? tags.tag_at(at) : std::nullopt;
    if (tag) {
      std::optional<AttributeMatch> id = find_attribute(*tag, "id");
      ObjectElement element{*tag, id ? id->value : std::string_view(), at, at + tag->size()};
      if (tag->ends_with("/>")) {
        found.push_back(element);
        next = element.end;
      } else if (closes_left) {
        const std::size_t close = text::fast_find(text, "</object>", element.end);
        // With no "</object>" left, no later object is closed either.
        closes_left = close != npos;
        if (closes_left) {
          element.end = close + 9;
          found.push_back(element);
          next = element.end;
        }
      }
    }
    at = text::fast_find(text, "<object", next);
  }
  return found;
}

const ObjectElement* first_with_id(const std::vector<ObjectElement>& elements, std::string_view id) {
  for (const ObjectElement& element : elements)
    if (element.id == id) return &element;
  return nullptr;
}

// A placement of an object: the item element (its tag only when self-closing) and the objectid
// value that names the object.
struct ItemElement {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view tag;
  std::string_view objectid;
};

// Every item of object `objectid`, in file order: those find_item_tags recognises, and every
// self-closing item whose objectid attribute is the object wherever that attribute stands, so that
// none is left pointing at an object that is gone.
std::vector<ItemElement> items_of(std::string_view model, std::string_view objectid) {
  std::vector<ItemElement> items;
  text::ForwardFind item_end(model, "</item>");
  text::ForwardFind next_item(model, "<item");
  for (const ItemMatch& match : find_item_tags(model)) {
    if (match.object_id != objectid) continue;
    const std::size_t begin = static_cast<std::size_t>(match.whole.data() - model.data());
    std::size_t end = begin + match.whole.size();
    if (!match.whole.ends_with("/>")) {
      // An item with content goes with its content, up to its own "</item>".
      const std::size_t close = item_end.at_or_after(end);
      if (close != npos && close < next_item.at_or_after(end)) end = close + 7;
    }
    items.push_back({begin, end, match.whole, match.object_id});
  }
  std::vector<ItemElement> self_closing;
  TagFinder tags(model);
  for (std::size_t at = text::fast_find(model, "<item"); at != npos; at = text::fast_find(model, "<item", at + 1)) {
    if (!name_ends(model, at, 5)) continue;
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag || !tag->ends_with("/>")) continue;
    std::optional<AttributeMatch> id = find_attribute(*tag, "objectid");
    if (id && id->value == objectid) self_closing.push_back({at, at + tag->size(), *tag, id->value});
  }
  // Both lists are in file order; a tag in both is taken once.
  std::vector<ItemElement> all;
  all.reserve(items.size() + self_closing.size());
  std::merge(items.begin(), items.end(), self_closing.begin(), self_closing.end(), std::back_inserter(all),
             [](const ItemElement& a, const ItemElement& b) { return a.begin < b.begin; });
  all.erase(std::unique(all.begin(), all.end(),
                        [](const ItemElement& a, const ItemElement& b) { return a.begin == b.begin; }),
            all.end());
  return all;
}

// The model settings block of object `objectid` (object_blocks' reading, closed by "</object>")
// with its lines, or nothing.
std::optional<Span> closed_settings_block(std::string_view ms, const ObjectBlock& block) {
  const std::size_t body_end = static_cast<std::size_t>(block.body.data() - ms.data()) + block.body.size();
  if (ms.substr(body_end).starts_with("</object>") == false) return std::nullopt;
  return line_of(ms, static_cast<std::size_t>(block.tag.data() - ms.data()), body_end + 9);
}

std::vector<Span> settings_blocks_of(std::string_view ms, std::string_view objectid) {
  std::vector<Span> spans;
  for (const ObjectBlock& block : object_blocks(ms))
    if (block.id == objectid)
      if (std::optional<Span> span = closed_settings_block(ms, block)) spans.push_back(*span);
  return spans;
}

// The membership records of object `objectid`: model_instance blocks whose first metadata element
// is object_id with that value, with their lines.
std::vector<Span> membership_records(std::string_view ms, std::string_view objectid) {
  std::vector<Span> spans;
  TagFinder tags(ms);
  text::ForwardFind record_end(ms, "</model_instance>");
  text::ForwardFind next_metadata(ms, "<metadata");
  std::size_t at = ms.find("<model_instance");
  while (at != npos) {
    const std::size_t following = ms.find("<model_instance", at + 1);
    const std::size_t close = record_end.at_or_after(at);
    // A record never closed ends nowhere; one closed only after the next record began is damaged.
    if (name_ends(ms, at, 15) && close != npos && close < following) {
      const std::size_t metadata = next_metadata.at_or_after(at);
      if (metadata < close) {
        std::optional<std::string_view> tag = tags.tag_at(metadata);
        std::optional<AttributeMatch> key = tag ? find_attribute(*tag, "key") : std::nullopt;
        std::optional<AttributeMatch> value = tag ? find_attribute(*tag, "value") : std::nullopt;
        if (key && key->value == "object_id" && value && value->value == objectid)
          spans.push_back(line_of(ms, at, close + 17));
      }
    }
    at = following;
  }
  return spans;
}

// The assemble_item lines of object `objectid`, with the view of each one's object_id value.
struct AssembleLine {
  Span line;
  std::string_view objectid;
};

std::vector<AssembleLine> assemble_lines(std::string_view ms, std::string_view objectid) {
  std::vector<AssembleLine> lines;
  TagFinder tags(ms);
  for (std::size_t at = text::fast_find(ms, "<assemble_item"); at != npos;
       at = text::fast_find(ms, "<assemble_item", at + 1)) {
    if (!name_ends(ms, at, 14)) continue;
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag) continue;
    std::optional<AttributeMatch> id = find_attribute(*tag, "object_id");
    if (id && id->value == objectid) lines.push_back({line_of(ms, at, at + tag->size()), id->value});
  }
  return lines;
}

// The offset of the "</plate>" that closes plate `plate_id`: the first closed plate block whose
// first plater_id is that value.
std::optional<std::size_t> plate_close(std::string_view ms, std::string_view plate_id) {
  text::ForwardFind plate_end(ms, "</plate>");
  std::size_t at = ms.find("<plate>");
  while (at != npos) {
    const std::size_t following = ms.find("<plate>", at + 1);
    const std::size_t close = plate_end.at_or_after(at);
    if (close != npos && close < following) {
      std::optional<MetadataMatch> id = first_metadata(ms, "plater_id", at, close);
      if (id && id->value == plate_id) return close;
    }
    at = following;
  }
  return std::nullopt;
}

// The self-closing component elements of an object block, in order.
struct ComponentTag {
  std::string_view tag;
  std::optional<AttributeMatch> objectid;
  std::optional<AttributeMatch> path;
  std::optional<AttributeMatch> uuid;
  int mesh = -1;  // index into the copy's meshes, or -1 when it names none
};

std::vector<ComponentTag> component_tags(std::string_view block) {
  std::vector<ComponentTag> components;
  TagFinder tags(block);
  for (std::size_t at = text::fast_find(block, "<component"); at != npos;
       at = text::fast_find(block, "<component", at + 1)) {
    if (!name_ends(block, at, 10)) continue;
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag || !tag->ends_with("/>")) continue;
    ComponentTag component{*tag, find_attribute(*tag, "objectid"), find_attribute(*tag, "p:path"),
                           find_attribute(*tag, "p:UUID")};
    if (component.objectid && component.objectid->value.empty()) component.objectid.reset();
    components.push_back(component);
  }
  return components;
}

// The entries that the component tags of `text` name by p:path (self-closing or not).
std::set<std::string, std::less<>> component_paths(std::string_view text) {
  std::set<std::string, std::less<>> paths;
  TagFinder tags(text);
  for (std::size_t at = text::fast_find(text, "<component"); at != npos; at = text::fast_find(text, "<component", at + 1)) {
    if (!name_ends(text, at, 10)) continue;
    std::optional<std::string_view> tag = tags.tag_at(at);
    std::optional<AttributeMatch> path = tag ? find_attribute(*tag, "p:path") : std::nullopt;
    if (path) paths.insert(entry_of_path(path->value));
  }
  return paths;
}

// ---- the parts of one copy ----

// A mesh object that the copied object's components name, in a mesh file or (entry empty) in the
// main model.
struct MeshRef {
  std::string entry;
  std::string id;
  int file = -1;                           // index into the source files when in one
  const ObjectElement* element = nullptr;  // the mesh object, when in the main model
};

// A source mesh file, read once for all copies: its objects, and for each the mesh it is (its
// index in the copy's meshes) or -1 when the copied object does not name it.
struct SourceFile {
  std::string entry;
  std::string_view bytes;
  std::vector<ObjectElement> objects;
  std::vector<int> mesh_of_object;
};

// The mesh file for one copy: the source with each named mesh object given its new id and a
// shaped p:UUID, and every other object dropped, so the copy's file holds its own meshes only.
std::string mesh_file_copy(const SourceFile& file, const std::vector<std::int64_t>& mesh_ids) {
  const std::string_view text = file.bytes;
  std::string copy;
  copy.reserve(text.size() + 64);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < file.objects.size(); ++i) {
    const ObjectElement& object = file.objects[i];
    const int mesh = file.mesh_of_object[i];
    if (mesh < 0) {
      const Span line = line_of(text, object.begin, object.end);
      copy.append(text.substr(copied, std::max(line.begin, copied) - copied));
      copied = line.end;
      continue;
    }
    const std::int64_t id = mesh_ids[static_cast<std::size_t>(mesh)];
    std::vector<Edit> edits;
    replace_value(edits, object.tag, object.id, decimal(id));
    if (std::optional<AttributeMatch> uuid = find_attribute(object.tag, "p:UUID"))
      replace_value(edits, object.tag, uuid->value, uuid_like(uuid->value, id));
    copy.append(text.substr(copied, object.begin - copied));
    copy += apply_edits(object.tag, std::move(edits));
    const std::size_t after_tag = object.begin + object.tag.size();
    copy.append(text.substr(after_tag, object.end - after_tag));
    copied = object.end;
  }
  copy.append(text.substr(copied));
  return copy;
}

std::string relationship_line(std::string_view entry, std::int64_t number) {
  return " <Relationship Target=\"/" + std::string(entry) + "\" Id=\"rel-" + decimal(number) + "\" Type=\"" +
         std::string(MODEL_RELATIONSHIP_TYPE) + "\"/>\n";
}

// The model settings block for a copy: the new id in its opening tag, the part ids paired in order
// with the new mesh ids, the first name set to the copy's, and a fresh UUID in every uuid
// attribute.
std::string settings_block_copy(std::string_view block, std::string_view id_value, std::int64_t build_id,
                                const std::vector<std::int64_t>& part_ids, std::string_view name) {
  std::vector<Edit> edits;
  replace_value(edits, block, id_value, decimal(build_id));
  TagFinder part_tags(block);
  std::size_t part = 0;
  for (std::size_t at = block.find("<part"); at != npos && part < part_ids.size(); at = block.find("<part", at + 1)) {
    if (!name_ends(block, at, 5)) continue;
    std::optional<std::string_view> tag = part_tags.tag_at(at);
    std::optional<AttributeMatch> id = tag ? find_attribute(*tag, "id") : std::nullopt;
    if (id) replace_value(edits, block, id->value, decimal(part_ids[part++]));
  }
  if (std::optional<MetadataMatch> first = first_metadata(block, "name"))
    if (std::optional<AttributeMatch> value = find_attribute(first->tag, "value"))
      replace_value(edits, block, value->value, escape_attribute(name));
  TagFinder tags(block);
  for (std::size_t at = block.find('<'); at != npos; at = block.find('<', at + 1)) {
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag) continue;
    for (std::optional<AttributeMatch> uuid = find_attribute(*tag, "uuid"); uuid;
         uuid = find_attribute(*tag, "uuid", uuid->end))
      replace_value(edits, block, uuid->value, random_uuid());
  }
  return apply_edits(block, std::move(edits));
}

// The membership record for a copy: the source's with the new object id and identify_id, or the
// slicer's own shape when the source has none.
std::string membership_record(std::optional<std::string_view> source, std::int64_t build_id,
                              std::int64_t identify_id) {
  if (!source) {
    return "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + decimal(build_id) +
           "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"identify_id\" value=\"" +
           decimal(identify_id) + "\"/>\n    </model_instance>\n";
  }
  const std::string_view record = *source;
  std::vector<Edit> edits;
  // The first metadata is the object_id (that is how the record was found).
  TagFinder tags(record);
  if (std::size_t at = record.find("<metadata"); at != npos)
    if (std::optional<std::string_view> tag = tags.tag_at(at))
      if (std::optional<AttributeMatch> value = find_attribute(*tag, "value"))
        replace_value(edits, record, value->value, decimal(build_id));
  for (const MetadataMatch& match : find_metadata(record, "identify_id"))
    if (std::optional<AttributeMatch> value = find_attribute(match.tag, "value"))
      replace_value(edits, record, value->value, decimal(identify_id));
  std::string copy = apply_edits(record, std::move(edits));
  if (!copy.ends_with('\n')) copy += '\n';
  return copy;
}

// The highest n of the entries "3D/Objects/object_<n>.model", or 0.
std::int64_t highest_mesh_file_number(const std::vector<std::string>& names) {
  std::int64_t highest = 0;
  for (std::string_view name : names) {
    if (!starts_with_path(name, MESH_FILE_PREFIX) || !name.ends_with(MESH_FILE_SUFFIX)) continue;
    std::string_view digits = name.substr(MESH_FILE_PREFIX.size());
    if (digits.size() < MESH_FILE_SUFFIX.size()) continue;
    digits.remove_suffix(MESH_FILE_SUFFIX.size());
    if (!all_digits(digits)) continue;
    // A number too big to read is as good as the highest: no new file can come after it.
    highest = std::max(highest, whole_number(digits).value_or(std::numeric_limits<std::int64_t>::max()));
  }
  return highest;
}

std::int64_t highest_identify_id(std::string_view ms) {
  std::int64_t highest = 0;
  for (const MetadataMatch& match : find_metadata(ms, "identify_id"))
    highest = std::max(highest, whole_number(match.value).value_or(0));
  return highest;
}

}  // namespace

std::int64_t max_object_id(const ProjectTriple& triple) {
  std::int64_t highest = highest_object_id(triple.model_xml);
  for (const std::string& name : triple.names())
    if (starts_with_path(name, MESH_FOLDER) && name.ends_with(MESH_FILE_SUFFIX))
      highest = std::max(highest, triple.highest_object_id_in(name));
  return highest;
}

std::string uuid_like(std::string_view pattern, std::int64_t index) {
  const bool shaped = pattern.size() >= 9 && pattern[8] == '-' &&
                      std::all_of(pattern.begin(), pattern.begin() + 8, [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                      });
  if (!shaped || index < 0 || index > 0xFFFFFFFF) return random_uuid();
  static constexpr char HEX[] = "0123456789abcdef";
  std::string uuid(8, '0');
  for (int i = 7; i >= 0; --i, index >>= 4) uuid[static_cast<std::size_t>(i)] = HEX[index & 0xF];
  uuid += pattern.substr(8);
  return uuid;
}

std::string random_uuid() {
  std::string bytes = platform::secure_random_bytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string uuid;
  uuid.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    uuid += HEX[byte >> 4];
    uuid += HEX[byte & 0xF];
  }
  return uuid;
}

CopyResult copy_bambu(ProjectTriple dst, const ProjectTriple& src, std::string_view objectid, int count,
                      std::string_view plate_id, const CopyNameFn& name_fn) {
  const std::string id_text(objectid);
  // ---- the source object, read once ----
  const std::string_view model = src.model_xml;
  const std::vector<ObjectElement> objects = object_elements(model);
  const ObjectElement* object = all_digits(objectid) ? first_with_id(objects, objectid) : nullptr;
  const std::vector<ItemElement> items = object ? items_of(model, objectid) : std::vector<ItemElement>();
  if (!object || items.empty()) throw ProjectError("Object " + id_text + " was not found in the model to copy from.");
  const Span object_span = line_of(model, object->begin, object->end);
  const std::string_view block = text_of(model, object_span);
  const bool inline_mesh = block.find("<mesh") != npos;

  std::vector<ComponentTag> components = component_tags(block);
  std::vector<MeshRef> meshes;
  std::vector<SourceFile> files;
  std::map<std::pair<std::string, std::string>, int> mesh_index;
  std::map<std::string, int, std::less<>> file_index;
  for (ComponentTag& component : components) {
    if (!component.objectid) continue;
    std::string entry = component.path ? entry_of_path(component.path->value) : std::string();
    std::string mesh_id(component.objectid->value);
    auto [known, added] = mesh_index.try_emplace({entry, mesh_id}, static_cast<int>(meshes.size()));
    component.mesh = known->second;
    if (!added) continue;
    MeshRef mesh{entry, mesh_id};
    if (!entry.empty()) {
      auto [file, new_file] = file_index.try_emplace(entry, static_cast<int>(files.size()));
      if (new_file) {
        std::optional<std::string> stored = stored_name(src, entry);
        if (!stored)
          throw ProjectError("The mesh file " + entry + " of object " + id_text + " is missing from the project.");
        const std::string& bytes = *src.find(*stored);
        files.push_back({entry, bytes, object_elements(bytes), {}});
        files.back().mesh_of_object.assign(files.back().objects.size(), -1);
      }
      mesh.file = file->second;
    } else {
      mesh.element = first_with_id(objects, mesh_id);
      if (!mesh.element) throw ProjectError("The mesh of object " + id_text + " was not found.");
    }
    meshes.push_back(std::move(mesh));
  }
  // Each named mesh is the first object of its id in its file; later ones of that id are dropped.
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    if (meshes[m].file < 0) continue;
    SourceFile& file = files[static_cast<std::size_t>(meshes[m].file)];
    const ObjectElement* found = first_with_id(file.objects, meshes[m].id);
    if (!found) throw ProjectError("The mesh of object " + id_text + " was not found.");
    file.mesh_of_object[static_cast<std::size_t>(found - file.objects.data())] = static_cast<int>(m);
  }
  const ItemElement& item = items.front();
  const Span item_span = line_of(model, item.begin, item.end);

  const std::string_view src_ms = src.ms_xml;
  std::optional<ObjectBlock> settings;
  std::optional<Span> settings_span;
  for (const ObjectBlock& found : object_blocks(src_ms)) {
    if (found.id != objectid) continue;
    if ((settings_span = closed_settings_block(src_ms, found))) {
      settings = found;
      break;
    }
  }
  const std::vector<Span> records = membership_records(src_ms, objectid);
  std::optional<std::string_view> record;
  if (!records.empty()) record = text_of(src_ms, records.front());
  // A copy is one instance: it takes the assemble line of the instance whose record it copies
  // (the first line when none matches), never the lines of the object's other instances, which
  // would name instances the copy does not have.
  std::vector<AssembleLine> assembled = assemble_lines(src_ms, objectid);
  if (assembled.size() > 1) {
    std::string instance = "0";
    if (record)
      if (std::optional<MetadataMatch> id = first_metadata(*record, "instance_id")) instance = unescape_attribute(id->value);
    auto same_instance = std::find_if(assembled.begin(), assembled.end(), [&](const AssembleLine& line) {
      std::optional<AttributeMatch> id = find_attribute(text_of(src_ms, line.line), "instance_id");
      return id && unescape_attribute(id->value) == instance;
    });
    assembled = {same_instance != assembled.end() ? *same_instance : assembled.front()};
  }

  // ---- where the copies go in the destination ----
  const std::string_view dst_model = dst.model_xml;
  const std::size_t resources_end = dst_model.find("</resources>");
  const std::size_t build_end = dst_model.find("</build>");
  if (resources_end == npos || build_end == npos)
    throw ProjectError("The model of this project has no place for another object, so object " + id_text +
                       " cannot be copied into it.");
  const std::string_view ms = dst.ms_xml;
  const std::optional<std::size_t> plate_end = plate_close(ms, plate_id);
  if (!plate_end) throw ProjectError("No plate " + std::string(plate_id) + " in this project.");
  std::size_t settings_at = ms.find("<plate>");
  if (settings_at == npos) settings_at = ms.find("</config>");
  if (settings_at != npos) settings_at = place_before(ms, settings_at);
  const std::size_t assemble_end = ms.find("</assemble>");
  const std::string* rels = dst.find(MODEL_RELS_ENTRY);
  const std::size_t rels_end = rels ? std::string_view(*rels).find("</Relationships>") : npos;

  // Numbers past the slicer's reach are held at its limit, so the next one is refused below.
  std::int64_t next_id = std::min(max_object_id(dst), HIGHEST_OBJECT_ID) + 1;
  std::int64_t next_file = std::min(highest_mesh_file_number(dst.names()), HIGHEST_OBJECT_ID) + 1;
  std::int64_t identify_id = std::min(highest_identify_id(ms), HIGHEST_OBJECT_ID);

  CopyResult result{std::move(dst), {}};
  ProjectTriple& out = result.triple;
  std::string new_objects, new_items, new_settings, new_records, new_assembled, new_relationships;
  for (int k = 1; k <= count; ++k) {
    // The meshes take the ids from next_id upward and the build object the one after them; an
    // inline mesh counts as one more, though its part takes the build object's id.
    const std::int64_t build_id = next_id + static_cast<std::int64_t>(meshes.size()) + (inline_mesh ? 1 : 0);
    if (build_id > HIGHEST_OBJECT_ID)
      throw ProjectError("This project's object numbers have reached the highest the slicer can read, so object " +
                         id_text + " cannot be copied again.");
    std::vector<std::int64_t> mesh_ids;
    for (std::size_t m = 0; m < meshes.size(); ++m) mesh_ids.push_back(next_id + static_cast<std::int64_t>(m));

    std::vector<std::string> file_entries;
    for (const SourceFile& file : files) {
      if (next_file > HIGHEST_OBJECT_ID)
        throw ProjectError("This project's mesh files are numbered up to the highest number, so object " + id_text +
                           " cannot be copied.");
      std::string entry = std::string(MESH_FILE_PREFIX) + decimal(next_file) + std::string(MESH_FILE_SUFFIX);
      if (rels) new_relationships += relationship_line(entry, next_file);
      out.put(entry, mesh_file_copy(file, mesh_ids));
      file_entries.push_back(std::move(entry));
      ++next_file;
    }

    for (std::size_t m = 0; m < meshes.size(); ++m) {
      const ObjectElement* mesh = meshes[m].element;
      if (!mesh) continue;
      const Span span = line_of(model, mesh->begin, mesh->end);
      const std::string_view lines = text_of(model, span);
      std::vector<Edit> edits;
      replace_value(edits, lines, mesh->id, decimal(mesh_ids[m]));
      if (std::optional<AttributeMatch> uuid = find_attribute(mesh->tag, "p:UUID"))
        replace_value(edits, lines, uuid->value, uuid_like(uuid->value, mesh_ids[m]));
      append_lines(new_objects, apply_edits(lines, std::move(edits)));
    }

    std::vector<Edit> edits;
    replace_value(edits, block, object->id, decimal(build_id));
    if (std::optional<AttributeMatch> uuid = find_attribute(object->tag, "p:UUID"))
      replace_value(edits, block, uuid->value, uuid_like(uuid->value, build_id));
    std::vector<char> shaped(meshes.size(), 0);
    for (const ComponentTag& component : components) {
      if (component.mesh < 0) continue;
      const auto m = static_cast<std::size_t>(component.mesh);
      replace_value(edits, block, component.objectid->value, decimal(mesh_ids[m]));
      if (component.path && meshes[m].file >= 0)
        replace_value(edits, block, component.path->value, "/" + file_entries[static_cast<std::size_t>(meshes[m].file)]);
      if (!component.uuid) continue;
      // A second component of the same mesh would repeat the shaped UUID; it takes a random one.
      replace_value(edits, block, component.uuid->value,
                    shaped[m] ? random_uuid() : uuid_like(component.uuid->value, mesh_ids[m]));
      shaped[m] = 1;
    }
    append_lines(new_objects, apply_edits(block, std::move(edits)));

    const std::string_view item_lines = text_of(model, item_span);
    edits.clear();
    replace_value(edits, item_lines, item.objectid, decimal(build_id));
    if (std::optional<AttributeMatch> uuid = find_attribute(item.tag, "p:UUID"))
      replace_value(edits, item_lines, uuid->value, uuid_like(uuid->value, build_id));
    append_lines(new_items, apply_edits(item_lines, std::move(edits)));

    if (settings) {
      std::vector<std::int64_t> part_ids;
      if (inline_mesh) part_ids.push_back(build_id);
      for (const ComponentTag& component : components)
        if (component.mesh >= 0) part_ids.push_back(mesh_ids[static_cast<std::size_t>(component.mesh)]);
      std::optional<AttributeMatch> id = find_attribute(settings->tag, "id");
      append_lines(new_settings, settings_block_copy(text_of(src_ms, *settings_span), id->value, build_id, part_ids,
                                                     name_fn(k)));
    }
    ++identify_id;
    if (identify_id > HIGHEST_OBJECT_ID)
      throw ProjectError("This project's instance numbers have reached the highest the slicer can read, so object " +
                         id_text + " cannot be copied again.");
    new_records += membership_record(record, build_id, identify_id);
    if (assemble_end != npos) {
      for (const AssembleLine& line : assembled) {
        const std::string_view lines = text_of(src_ms, line.line);
        std::vector<Edit> id_edit;
        replace_value(id_edit, lines, line.objectid, decimal(build_id));
        append_lines(new_assembled, apply_edits(lines, std::move(id_edit)));
      }
    }
    result.new_ids.push_back(decimal(build_id));
    next_id = build_id + 1;
  }
  if (result.new_ids.empty()) return result;

  out.model_xml = apply_edits(out.model_xml, {{place_before(out.model_xml, resources_end), 0, std::move(new_objects)},
                                              {place_before(out.model_xml, build_end), 0, std::move(new_items)}});
  std::vector<Edit> ms_edits{{place_before(out.ms_xml, *plate_end), 0, std::move(new_records)}};
  if (!new_settings.empty() && settings_at != npos) ms_edits.push_back({settings_at, 0, std::move(new_settings)});
  if (!new_assembled.empty()) ms_edits.push_back({place_before(out.ms_xml, assemble_end), 0, std::move(new_assembled)});
  out.ms_xml = apply_edits(out.ms_xml, std::move(ms_edits));
  // A relationship list without its end is left as it is: the slicer refuses it either way.
  if (rels && rels_end != npos && !new_relationships.empty()) {
    std::string listed = apply_edits(*rels, {{place_before(*rels, rels_end), 0, std::move(new_relationships)}});
    out.put(std::string(MODEL_RELS_ENTRY), std::move(listed));
  }
  return result;
}

ProjectTriple remove_bambu(ProjectTriple dst, std::string_view objectid) {
  if (!all_digits(objectid)) return dst;
  const std::string_view model = dst.model_xml;
  std::vector<Span> cut;
  std::set<std::string, std::less<>> paths;
  for (const ObjectElement& object : object_elements(model)) {
    if (object.id != objectid) continue;
    cut.push_back(line_of(model, object.begin, object.end));
    paths.merge(component_paths(model.substr(object.begin, object.end - object.begin)));
  }
  for (const ItemElement& item : items_of(model, objectid)) cut.push_back(line_of(model, item.begin, item.end));
  dst.model_xml = without_spans(model, std::move(cut));

  const std::string_view ms = dst.ms_xml;
  std::vector<Span> ms_cut = settings_blocks_of(ms, objectid);
  for (const Span& record : membership_records(ms, objectid)) ms_cut.push_back(record);
  for (const AssembleLine& line : assemble_lines(ms, objectid)) ms_cut.push_back(line.line);
  dst.ms_xml = without_spans(ms, std::move(ms_cut));

  // A mesh file goes with its last user.
  if (paths.empty()) return dst;
  for (const std::string& used : component_paths(dst.model_xml)) paths.erase(used);
  for (const std::string& entry : paths)
    if (std::optional<std::string> stored = stored_name(dst, entry)) dst.remove(*stored);
  if (const std::string* rels = dst.find(MODEL_RELS_ENTRY)) {
    const std::string_view text = *rels;
    std::vector<Span> lines;
    TagFinder rel_tags(text);
    for (std::size_t at = text.find("<Relationship"); at != npos; at = text.find("<Relationship", at + 1)) {
      if (!name_ends(text, at, 13)) continue;
      std::optional<std::string_view> tag = rel_tags.tag_at(at);
      std::optional<AttributeMatch> target = tag ? find_attribute(*tag, "Target") : std::nullopt;
      if (target && paths.contains(entry_of_path(target->value))) lines.push_back(line_of(text, at, at + tag->size()));
    }
    if (!lines.empty()) {
      std::string listed = without_spans(text, std::move(lines));
      dst.put(std::string(MODEL_RELS_ENTRY), std::move(listed));
    }
  }
  return dst;
}

}  // namespace tolvane::project
