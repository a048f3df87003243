/*
 * Reads and edits object metadata by searching the XML as plain text, without building a tree. One
 * search walks the object elements and marks each one's head, another finds metadata elements by
 * their literal prefix, and the public functions combine the two. Positions are offsets into the
 * input, which stays untouched while edits go to a separate string, so an offset fits that string
 * only as long as nothing before it has changed.
 */
#include "prusa/model_config.hpp"

#include <algorithm>
#include <optional>

#include "project/project_text.hpp"
#include "text/join.hpp"

namespace tolvane::prusa {
namespace {

constexpr std::string_view OBJECT_OPEN = "<object";
constexpr std::string_view OBJECT_CLOSE = "</object>";
constexpr std::string_view VOLUME_OPEN = "<volume";

// One object element: its start tag and the head of its body (up to the first volume), as
// offsets into the whole text.
struct ObjectBlock {
  // A view into the searched text, so the block must not outlive it.
  std::string_view tag;
  std::size_t head_begin = 0;
  std::size_t head_end = 0;
  std::size_t end = 0;  // past "</object>", or the end of the text
};

// The next object element at or after `from`.
std::optional<ObjectBlock> next_object(std::string_view xml, std::size_t from) {
  for (std::size_t at = xml.find(OBJECT_OPEN, from); at != std::string_view::npos;
       at = xml.find(OBJECT_OPEN, at + 1)) {
    const std::size_t after = at + OBJECT_OPEN.size();
    if (after >= xml.size() || (xml[after] != ' ' && xml[after] != '\t' && xml[after] != '\n' && xml[after] != '\r' &&
                                xml[after] != '>'))
      continue;  // "<objects", "<object_..."
    const std::size_t tag_end = xml.find('>', after);
    if (tag_end == std::string_view::npos) return std::nullopt;
    ObjectBlock block;
    block.tag = xml.substr(at, tag_end + 1 - at);
    block.head_begin = tag_end + 1;
    // The index cannot fall before the tag: at least "<object" stands in front of the ">".
    if (xml[tag_end - 1] == '/') {  // <object .../> has no body
      // With all three offsets equal the head is empty, which set_object_metadata recognises as an
      // object that cannot take a line.
      block.head_end = block.end = block.head_begin;
      return block;
    }
    const std::size_t close = xml.find(OBJECT_CLOSE, block.head_begin);
    block.end = close == std::string_view::npos ? xml.size() : close + OBJECT_CLOSE.size();
    const std::size_t body_end = close == std::string_view::npos ? xml.size() : close;
    // Cutting only the end of the text keeps the result an offset into the whole text, and stops a
    // volume of a later object from being taken for this one's.
    const std::size_t volume = xml.substr(0, body_end).find(VOLUME_OPEN, block.head_begin);
    block.head_end = volume == std::string_view::npos ? body_end : volume;
    return block;
  }
  return std::nullopt;
}

// A missing attribute and an empty one both come back as an empty string.
std::string attribute(std::string_view tag, std::string_view name) {
  auto found = project::find_attribute(tag, name);
  return found ? project::unescape_attribute(found->value) : std::string();
}

// The prefix runs through the value's opening quote, so the value starts right where it ends. The
// quote after the key also keeps a search for "fill" from matching "fill_density".
std::string metadata_prefix(std::string_view type, std::string_view key) {
  return "<metadata type=\"" + std::string(type) + "\" key=\"" + project::escape_attribute(key) + "\" value=\"";
}

// One metadata element of the exact written form: where it starts and ends, and its raw value.
struct MetadataLine {
  std::size_t begin = 0;
  std::size_t end = 0;  // past "/>"
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

// The metadata elements within xml[from, to) that start with `prefix`.
std::vector<MetadataLine> find_lines(std::string_view xml, std::string_view prefix, std::size_t from, std::size_t to) {
  std::vector<MetadataLine> lines;
  for (std::size_t at = xml.find(prefix, from); at != std::string_view::npos && at < to;
       at = xml.find(prefix, at + 1)) {
    const std::size_t value_begin = at + prefix.size();
    const std::size_t quote = xml.find('"', value_begin);
    // An attribute in double quotes cannot hold a bare one, so the next quote ends the value. An
    // element that does not close with "/>" directly after it is passed over.
    if (quote == std::string_view::npos || quote >= to || xml.substr(quote, 3) != "\"/>") continue;
    lines.push_back({at, quote + 3, value_begin, quote});
  }
  return lines;
}

// Every object-level metadata element in the head: key and raw value, in file order.
std::vector<std::pair<std::string, std::string>> head_lines(std::string_view xml, const ObjectBlock& block) {
  constexpr std::string_view PREFIX = "<metadata type=\"object\" key=\"";
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t at = xml.find(PREFIX, block.head_begin); at != std::string_view::npos && at < block.head_end;
       at = xml.find(PREFIX, at + 1)) {
    const std::size_t key_begin = at + PREFIX.size();
    const std::size_t key_end = xml.find('"', key_begin);
    // Nine is the length of the text between key and value: quote, blank, "value", equals sign,
    // quote.
    if (key_end == std::string_view::npos || xml.substr(key_end, 9) != "\" value=\"") continue;
    const std::size_t value_begin = key_end + 9;
    const std::size_t value_end = xml.find('"', value_begin);
    if (value_end == std::string_view::npos || value_end >= block.head_end || xml.substr(value_end, 3) != "\"/>")
      continue;
    lines.emplace_back(project::unescape_attribute(xml.substr(key_begin, key_end - key_begin)),
                       project::unescape_attribute(xml.substr(value_begin, value_end - value_begin)));
  }
  return lines;
}

std::optional<ObjectBlock> find_object(std::string_view xml, std::string_view object_id) {
  // The search resumes just behind the start tag, which always moves it forward; the first object
  // with the id wins.
  for (auto block = next_object(xml, 0); block; block = next_object(xml, block->head_begin))
    if (attribute(block->tag, "id") == object_id) return block;
  return std::nullopt;
}

// The text's own line end, for a line Tolvane adds.
std::string_view line_end_of(std::string_view xml) {
  // The first line feed decides for the whole text; a text without one gets LF.
  const std::size_t feed = xml.find('\n');
  return feed != std::string_view::npos && feed > 0 && xml[feed - 1] == '\r' ? "\r\n" : "\n";
}

std::string base_name(std::string_view path) {
  // Both separators count, whichever system wrote the path: "C:\parts\gear.stl" and
  // "/parts/gear.stl" both give "gear.stl".
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

NoObjectBlock::NoObjectBlock(std::string_view object_id)
    : ProjectError("Object " + std::string(object_id) +
                   " has no settings block in this project - save it from PrusaSlicer once and try again.") {}

std::vector<ObjectEntry> object_entries(std::string_view xml) {
  std::vector<ObjectEntry> objects;
  for (auto block = next_object(xml, 0); block; block = next_object(xml, block->head_begin)) {
    ObjectEntry entry;
    entry.id = attribute(block->tag, "id");
    // Without a readable count the entry keeps its default of one copy.
    if (auto count = text::whole_number(attribute(block->tag, "instances_count")))
      entry.instances = static_cast<int>(*count);
    for (auto& line : head_lines(xml, *block)) {
      if (line.first == "name") {
        entry.name = std::move(line.second);
        continue;
      }
      // Lines a=1, b=2, a=3 end up as a=3, b=2.
      auto same = std::find_if(entry.overrides.begin(), entry.overrides.end(),
                               [&](const auto& item) { return item.first == line.first; });
      if (same != entry.overrides.end()) same->second = std::move(line.second);
      else entry.overrides.push_back(std::move(line));
    }
    // Covers a name line with an empty value as well as a missing one.
    if (entry.name.empty()) entry.name = "object " + entry.id;
    objects.push_back(std::move(entry));
  }
  return objects;
}

std::string set_object_metadata(std::string_view xml, std::string_view object_id, std::string_view key,
                                std::string_view value) {
  std::optional<ObjectBlock> block = find_object(xml, object_id);
  if (!block || block->head_begin == block->end) throw NoObjectBlock(object_id);
  std::vector<MetadataLine> lines = find_lines(xml, metadata_prefix("object", key), block->head_begin, block->head_end);
  std::string out(xml);

  if (value.empty()) {
    // Back to front, so earlier offsets stay right; each line goes with its indentation and the
    // line end before it.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      // The walk back stops at the start of the head, so the object's start tag is never touched.
      // For a line feed, two blanks and the element, all of it goes, and the line end after the
      // element is left to close the line before.
      std::size_t begin = line->begin;
      while (begin > block->head_begin && (xml[begin - 1] == ' ' || xml[begin - 1] == '\t')) --begin;
      if (begin > block->head_begin && xml[begin - 1] == '\n') --begin;
      if (begin > block->head_begin && xml[begin - 1] == '\r') --begin;
      out.erase(begin, line->end - begin);
    }
    return out;
  }

  const std::string escaped = project::escape_attribute(value);
  if (!lines.empty()) {
    const MetadataLine& first = lines.front();
    out.replace(first.value_begin, first.value_end - first.value_begin, escaped);
    return out;
  }
  std::size_t insert_at = block->head_begin;
  std::vector<MetadataLine> names = find_lines(xml, metadata_prefix("object", "name"), block->head_begin, block->head_end);
  if (!names.empty()) insert_at = names.front().end;
  // The new text begins with a line end and adds none behind it, since the line end that followed
  // the insertion point now follows the new element.
  out.insert(insert_at, std::string(line_end_of(xml)) + "  " + metadata_prefix("object", key) + escaped + "\"/>");
  return out;
}

std::string rename_objects_to_basenames(std::string_view xml) {
  // The range is the whole text, so names are found without looking up their objects.
  std::vector<MetadataLine> lines = find_lines(xml, metadata_prefix("object", "name"), 0, xml.size());
  std::vector<MetadataLine> volumes = find_lines(xml, metadata_prefix("volume", "name"), 0, xml.size());
  lines.insert(lines.end(), volumes.begin(), volumes.end());
  // The two lists are each in order but interleave in the file. The copy loop needs rising
  // offsets; otherwise the length it subtracts would wrap around.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t copied = 0;
  for (const MetadataLine& line : lines) {
    // Copies everything since the previous value, up to and including this value's opening quote.
    out.append(xml.substr(copied, line.value_begin - copied));
    const std::string_view raw = xml.substr(line.value_begin, line.value_end - line.value_begin);
    const std::string name = project::unescape_attribute(raw);
    const std::string base = base_name(name);
    // An unchanged name keeps its bytes (PrusaSlicer writes "&apos;", which is not re-written).
    out += base == name ? std::string(raw) : project::escape_attribute(base);
    copied = line.value_end;
  }
  // The tail after the last name; without any names this is the entire text, unchanged.
  out.append(xml.substr(copied));
  return out;
}

}  // namespace tolvane::prusa
