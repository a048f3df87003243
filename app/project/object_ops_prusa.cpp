// Copying and removing objects in the PrusaSlicer layout. Every mesh is inline in the main model;
// the object configuration ("Metadata/Slic3r_PE_model.config") holds one block per mesh object.
//
// PrusaSlicer writes the second and later instances of object N as objects of their own: an
// object without a mesh whose only content is a component naming N, placed by an item of its own.
// Its loader refuses a component that names a missing object ("Found component with invalid object
// id"), so a removal takes those instance objects with it; a copy takes only the mesh object,
// which then prints once.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/object_ops.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "text/forward_find.hpp"

namespace tolvane::project {
namespace {

// The slicer reads object ids as 32-bit signed numbers.
constexpr std::int64_t LARGEST_OBJECT_ID = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view OBJECT_OPEN = "<object id=\"";
constexpr std::string_view OBJECT_CLOSE = "</object>";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An id as the slicer reads it; nothing for anything but digits, or digits past an int64.
std::optional<std::int64_t> id_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Whether an element named `name` opens at `at` (so "<object" is not read in "<objects").
bool opens_element(std::string_view text, std::size_t at, std::string_view name) {
  const std::size_t after = at + name.size();
  if (text.substr(at, name.size()) != name || after >= text.size()) return false;
  const char next = text[after];
  return is_space(next) || next == '>' || next == '/';
}

// [begin, end) of a text, widened by the spaces or tabs before it and one line break after it, so
// that cutting it out leaves the lines around it as they were and a copy carries its indentation.
struct Extent {
  std::size_t begin = 0;
  std::size_t end = 0;
};

Extent with_line(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
  if (text.substr(end, 2) == "\r\n") {
    end += 2;
  } else if (end < text.size() && text[end] == '\n') {
    ++end;
  }
  return {begin, end};
}

// An object element whose opening tag begins `<object id="`, from its '<' to the end of the first
// "</object>" after it. A block is cut short where the next object opens before that: a text with
// objects that are never closed then costs one pass, and no block swallows the next object.
struct ObjectSpan {
  std::string_view id;  // the raw text between the quotes
  std::size_t begin = 0;
  std::size_t end = 0;  // past "</object>", or where the next object opens when not closed
  bool closed = false;
  std::size_t id_at = 0;  // where `id` stands in the text
};

std::vector<ObjectSpan> object_spans(std::string_view text) {
  std::vector<std::size_t> opens;
  for (std::size_t at = text.find("<object"); at != std::string_view::npos; at = text.find("<object", at + 1))
    if (opens_element(text, at, "<object")) opens.push_back(at);
  std::vector<ObjectSpan> spans;
  text::ForwardFind close_of(text, OBJECT_CLOSE);
  for (std::size_t i = 0; i < opens.size(); ++i) {
    const std::size_t at = opens[i];
    const std::size_t next = i + 1 < opens.size() ? opens[i + 1] : text.size();
    if (text.substr(at, OBJECT_OPEN.size()) != OBJECT_OPEN) continue;
    const std::size_t id_at = at + OBJECT_OPEN.size();
    const std::size_t quote = text.substr(0, next).find('"', id_at);
    if (quote == std::string_view::npos) continue;
    ObjectSpan span{text.substr(id_at, quote - id_at), at, next, false, id_at};
    const std::size_t close = close_of.at_or_after(quote);
    if (close != std::string_view::npos && close + OBJECT_CLOSE.size() <= next) {
      span.end = close + OBJECT_CLOSE.size();
      span.closed = true;
    }
    spans.push_back(span);
  }
  return spans;
}

// A self-closing item element whose first attribute is objectid.
struct ItemSpan {
  std::string_view objectid;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t id_at = 0;
};

// The objectid value when it is the tag's first attribute ("<item objectid="3" ...").
std::optional<std::pair<std::string_view, std::size_t>> first_objectid(std::string_view tag) {
  std::size_t i = 5;  // past "<item"
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (tag.substr(i, 8) != "objectid") return std::nullopt;
  i += 8;
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (i >= tag.size() || tag[i] != '=') return std::nullopt;
  ++i;
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
  const std::size_t close = tag.find(tag[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{tag.substr(i + 1, close - i - 1), i + 1};
}

std::vector<ItemSpan> item_spans(std::string_view model_xml) {
  std::vector<ItemSpan> items;
  TagFinder tags(model_xml);
  for (std::size_t at = model_xml.find("<item"); at != std::string_view::npos; at = model_xml.find("<item", at + 1)) {
    if (!opens_element(model_xml, at, "<item")) continue;
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag || !tag->ends_with("/>")) continue;
    if (auto id = first_objectid(*tag)) items.push_back({id->first, at, at + tag->size(), at + id->second});
  }
  return items;
}

// The objectid of every self-closing component element of text[begin, end).
std::vector<std::string_view> component_ids(std::string_view text, std::size_t begin, std::size_t end,
                                            TagFinder& tags) {
  std::vector<std::string_view> ids;
  const std::string_view scope = text.substr(0, end);
  for (std::size_t at = scope.find("<component", begin); at != std::string_view::npos;
       at = scope.find("<component", at + 1)) {
    if (!opens_element(scope, at, "<component")) continue;
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag) continue;
    if (auto id = find_attribute(*tag, "objectid")) ids.push_back(id->value);
  }
  return ids;
}

// `text` without the given extents (which may overlap or touch).
std::string without(std::string_view text, std::vector<Extent> cuts) {
  std::sort(cuts.begin(), cuts.end(), [](const Extent& l, const Extent& r) { return l.begin < r.begin; });
  std::string kept;
  kept.reserve(text.size());
  std::size_t copied = 0;
  for (const Extent& cut : cuts) {
    if (cut.end <= copied) continue;
    kept.append(text.substr(copied, std::max(cut.begin, copied) - copied));
    copied = cut.end;
  }
  kept.append(text.substr(copied));
  return kept;
}

// `text` with `piece` (a whole element with its indentation and line break) inserted before the
// first `closing`: at the start of that line when only spaces or tabs stand before it there, so
// the piece sits among its siblings as the slicer would have written it; else right before it.
std::string insert_before(std::string_view text, std::string_view closing, std::string_view piece,
                          const std::string& missing) {
  std::size_t at = text.find(closing);
  if (at == std::string_view::npos) throw ProjectError(missing);
  std::size_t line = at;
  while (line > 0 && (text[line - 1] == ' ' || text[line - 1] == '\t')) --line;
  const bool own_line = line == 0 || text[line - 1] == '\n';
  std::string result;
  result.reserve(text.size() + piece.size() + 1);
  if (own_line) {
    result.append(text.substr(0, line));
    result.append(piece);
    if (!piece.ends_with('\n')) result += '\n';
    result.append(text.substr(line));
  } else {
    result.append(text.substr(0, at));
    result.append(piece);
    result.append(text.substr(at));
  }
  return result;
}

// `text` with [at, at + length) replaced by `value`.
std::string replaced(std::string_view text, std::size_t at, std::size_t length, std::string_view value) {
  std::string result;
  result.reserve(text.size() + value.size());
  result.append(text.substr(0, at));
  result.append(value);
  result.append(text.substr(at + length));
  return result;
}

const ObjectSpan* first_with_id(const std::vector<ObjectSpan>& spans, std::string_view id) {
  auto found = std::find_if(spans.begin(), spans.end(), [&](const ObjectSpan& span) { return span.id == id; });
  return found == spans.end() ? nullptr : &*found;
}

[[noreturn]] void refuse_unclosed(std::string_view where, std::string_view id) {
  throw ProjectError("Object " + std::string(id) + " has no end in " + std::string(where) +
                     "; the project file is damaged.");
}

// The configuration block of a copy: the new id, one instance (PrusaSlicer counts the instances
// from the items, and the copy has one), and the copy's name.
std::string config_block_copy(std::string_view block, std::size_t id_at, std::size_t id_size,
                              std::string_view new_id, std::string_view name) {
  std::string copy = replaced(block, id_at, id_size, new_id);
  // Each instances_count of the opening tag, replaced from the last so that earlier offsets stay.
  const std::string_view tag = std::string_view(copy).substr(0, copy.find('>'));
  std::vector<AttributeMatch> counts;
  for (auto count = find_attribute(tag, "instances_count"); count;
       count = find_attribute(tag, "instances_count", count->end))
    counts.push_back(*count);
  for (auto count = counts.rbegin(); count != counts.rend(); ++count)
    copy = replaced(copy, static_cast<std::size_t>(count->value.data() - copy.data()), count->value.size(), "1");

  const std::string escaped = escape_attribute(name);
  for (const MetadataMatch& meta : find_metadata(copy, "name")) {
    std::optional<AttributeMatch> type = find_attribute(meta.tag, "type");
    if (!type || type->value != "object") continue;
    if (!find_attribute(meta.tag, "value")) break;  // no value to set: the name line is added below
    return replaced(copy, static_cast<std::size_t>(meta.value.data() - copy.data()), meta.value.size(), escaped);
  }
  // No name line: one goes first in the object, one step deeper than the object's own line.
  const std::size_t tag_end = copy.find('>');
  if (tag_end == std::string::npos) return copy;
  const std::size_t indent_end = copy.find_first_not_of(" \t");
  std::string line = "\n" + copy.substr(0, indent_end) + " <metadata type=\"object\" key=\"name\" value=\"" + escaped +
                     "\"/>";
  return replaced(copy, tag_end + 1, 0, line);
}

}  // namespace

CopyResult copy_prusa(ProjectTriple dst, const ProjectTriple& src, std::string_view objectid, int count,
                      const CopyNameFn& name_fn) {
  const std::string not_found = "Object " + std::string(objectid) + " was not found in the model to copy from.";
  if (!all_digits(objectid)) throw ProjectError(not_found);

  const std::string_view src_model = src.model_xml;
  const std::vector<ObjectSpan> src_objects = object_spans(src_model);
  const ObjectSpan* object = first_with_id(src_objects, objectid);
  const std::vector<ItemSpan> src_items = item_spans(src_model);
  auto item = std::find_if(src_items.begin(), src_items.end(), [&](const ItemSpan& i) { return i.objectid == objectid; });
  if (!object || item == src_items.end()) throw ProjectError(not_found);
  if (!object->closed) refuse_unclosed("the model", objectid);
  const Extent object_extent = with_line(src_model, object->begin, object->end);
  const std::string_view object_text = src_model.substr(object_extent.begin, object_extent.end - object_extent.begin);
  const Extent item_extent = with_line(src_model, item->begin, item->end);
  const std::string_view item_text = src_model.substr(item_extent.begin, item_extent.end - item_extent.begin);

  // The source's configuration block, when it has one.
  std::string_view config_text;
  std::size_t config_id_at = 0;
  if (const std::string* src_config = src.find(PRUSA_MODEL_CONFIG_ENTRY)) {
    const std::vector<ObjectSpan> blocks = object_spans(*src_config);
    if (const ObjectSpan* block = first_with_id(blocks, objectid)) {
      if (!block->closed) refuse_unclosed("the object configuration", objectid);
      const Extent extent = with_line(*src_config, block->begin, block->end);
      config_text = std::string_view(*src_config).substr(extent.begin, extent.end - extent.begin);
      config_id_at = block->id_at - extent.begin;
    }
  }

  CopyResult result{std::move(dst), {}};
  ProjectTriple& triple = result.triple;
  if (count < 1) return result;
  // The destination's configuration, when it has one and a block is to go into it.
  std::optional<std::string> dst_config;
  if (const std::string* found = triple.find(PRUSA_MODEL_CONFIG_ENTRY); found && !config_text.empty())
    dst_config = *found;

  // Each copy takes the id after the highest, so the first one found is enough.
  const std::int64_t highest = highest_object_id(triple.model_xml);
  for (int k = 1; k <= count; ++k) {
    if (highest > LARGEST_OBJECT_ID - k)
      throw ProjectError("This project's object numbers have reached the largest the slicer reads (" +
                         std::to_string(LARGEST_OBJECT_ID) + "), so no object can be added to it.");
    const std::string new_id = std::to_string(highest + k);

    const std::string object_copy =
        replaced(object_text, object->id_at - object_extent.begin, object->id.size(), new_id);
    const std::string item_copy = replaced(item_text, item->id_at - item_extent.begin, item->objectid.size(), new_id);
    triple.model_xml = insert_before(triple.model_xml, "</resources>", object_copy,
                                     "The model has no resources section to add a copy to; the project file is damaged.");
    triple.model_xml = insert_before(triple.model_xml, "</build>", item_copy,
                                     "The model has no build section to place a copy in; the project file is damaged.");
    if (dst_config) {
      const std::string block = config_block_copy(config_text, config_id_at, objectid.size(), new_id, name_fn(k));
      *dst_config = insert_before(*dst_config, "</config>", block,
                                  "The object configuration has no end; the project file is damaged.");
    }
    result.new_ids.push_back(new_id);
  }
  if (dst_config) triple.put(std::string(PRUSA_MODEL_CONFIG_ENTRY), std::move(*dst_config));
  return result;
}

ProjectTriple remove_prusa(ProjectTriple dst, std::string_view objectid) {
  const std::string_view model = dst.model_xml;
  const std::vector<ObjectSpan> objects = object_spans(model);

  // Which objects go: the object itself, and every object without a mesh of its own that names a
  // going object in a component (PrusaSlicer's further instances), followed to the end.
  std::vector<bool> going(objects.size(), false);
  std::vector<std::size_t> queue;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].id != objectid) continue;
    going[i] = true;
    queue.push_back(i);
  }
  // Object number -> the mesh-less objects that name it.
  std::multimap<std::int64_t, std::size_t> named_by;
  TagFinder tags(model);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const ObjectSpan& span = objects[i];
    const std::string_view body = model.substr(span.begin, span.end - span.begin);
    if (body.find("<mesh") != std::string_view::npos) continue;
    for (std::string_view id : component_ids(model, span.begin, span.end, tags))
      if (auto number = id_number(id)) named_by.emplace(*number, i);
  }
  for (std::size_t next = 0; next < queue.size(); ++next) {
    auto number = id_number(objects[queue[next]].id);
    if (!number) continue;
    auto [first, last] = named_by.equal_range(*number);
    for (auto named = first; named != last; ++named) {
      if (going[named->second]) continue;
      going[named->second] = true;
      queue.push_back(named->second);
    }
    // Followed once: many going objects of one number do not walk its namers again.
    named_by.erase(first, last);
  }

  // Its items and configuration go even when the model has no such object.
  std::set<std::string_view> going_ids{objectid};
  std::vector<Extent> cuts;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!going[i]) continue;
    if (!objects[i].closed) refuse_unclosed("the model", objects[i].id);
    going_ids.insert(objects[i].id);
    cuts.push_back(with_line(model, objects[i].begin, objects[i].end));
  }
  auto is_going = [&](std::string_view id) { return going_ids.contains(id); };
  for (const ItemSpan& item : item_spans(model))
    if (is_going(item.objectid)) cuts.push_back(with_line(model, item.begin, item.end));
  // The ids above are views into the model text, which stays until the configuration is done.
  std::string kept_model = without(model, std::move(cuts));

  if (const std::string* config = dst.find(PRUSA_MODEL_CONFIG_ENTRY)) {
    std::vector<Extent> config_cuts;
    for (const ObjectSpan& block : object_spans(*config)) {
      if (!is_going(block.id)) continue;
      if (!block.closed) refuse_unclosed("the object configuration", block.id);
      config_cuts.push_back(with_line(*config, block.begin, block.end));
    }
    if (!config_cuts.empty()) dst.put(std::string(PRUSA_MODEL_CONFIG_ENTRY), without(*config, std::move(config_cuts)));
  }
  dst.model_xml = std::move(kept_model);
  return dst;
}

}  // namespace tolvane::project
