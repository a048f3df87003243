/*
 * Edits one object's setting by splicing the source text: it finds byte offsets of the pieces to
 * change and copies the rest unchanged. The object's block is located first. If there is none, a
 * new block goes in before the first plate; otherwise the element is cut, rewritten or added
 * within the block's head. The offsets come from pointer differences, so the views the parsing
 * helpers return must point into the same buffer as the input text.
 */
#include "project/object_override_text.hpp"

#include <vector>

#include "project/project_text.hpp"
#include "project_error.hpp"

namespace tolvane::project {
namespace {

// Values are literal text inside a double-quoted attribute.
std::string escaped_value(std::string_view value) {
  // Text is taken as raw, so an ampersand that already starts an entity is escaped again. For
  // example, a<b"c becomes a&lt;b&quot;c.
  std::string text;
  for (char c : value) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '"': text += "&quot;"; break;
      default: text += c;
    }
  }
  return text;
}

std::string element(std::string_view key, std::string_view value) {
  return "<metadata key=\"" + std::string(key) + "\" value=\"" + escaped_value(value) + "\"/>";
}

std::size_t offset_in(std::string_view whole, std::string_view part) {
  // The part must be a view into the whole; for any other buffer the pointer difference means
  // nothing.
  return static_cast<std::size_t>(part.data() - whole.data());
}

// The offset of the first line that holds "<plate>" after nothing but spaces and tabs.
std::optional<std::size_t> first_plate_line(std::string_view text) {
  std::size_t line = 0;
  while (line < text.size()) {
    // On a blank line this stops at the line break, which cannot match the tag, so the scan moves
    // on to the next line.
    std::size_t content = text.find_first_not_of(" \t", line);
    if (content != std::string_view::npos && text.substr(content, 7) == "<plate>") return line;
    std::size_t next = text.find('\n', line);
    if (next == std::string_view::npos) break;
    line = next + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string write_object_override(std::string_view ms_xml, std::string_view objectid, std::string_view key,
                                  const std::optional<std::string>& value) {
  // The last block of the object is the one the session reads.
  std::optional<ObjectBlock> block;
  for (const ObjectBlock& candidate : object_blocks(ms_xml))
    if (candidate.id == objectid) block = candidate;

  if (!block) {
    if (!value) return std::string(ms_xml);
    std::optional<std::size_t> plate = first_plate_line(ms_xml);
    if (!plate) throw ProjectError("No plate structure found - save the project from Bambu Studio once and try again.");
    // The insertion point is the start of the plate's line, before its indentation, so the new
    // block ends with a line break and the plate line keeps its own spacing.
    std::string inserted = "  <object id=\"" + std::string(objectid) + "\">\n    " + element(key, *value) + "\n  </object>\n";
    return std::string(ms_xml.substr(0, *plate)) + inserted + std::string(ms_xml.substr(*plate));
  }

  const std::size_t head_start = offset_in(ms_xml, block->body);
  // Metadata from the first part onward is left out, so a part's own value for the same key is not
  // touched. Without a part, find gives npos and the head is the whole body.
  const std::string_view head = block->body.substr(0, block->body.find("<part"));
  const std::vector<MetadataMatch> found = find_metadata(head, key);
  std::string result;
  std::size_t copied = 0;
  // Appends the source from the last copied position up to the given one. Positions must not go
  // backwards, because the unsigned difference would wrap. Moving copied ahead by hand skips
  // source text.
  auto copy_to = [&](std::size_t at) {
    result.append(ms_xml.substr(copied, at - copied));
    copied = at;
  };

  if (!value) {
    if (found.empty()) return std::string(ms_xml);
    for (const MetadataMatch& match : found) {
      std::size_t start = offset_in(ms_xml, match.tag);
      // The element goes with the line break and indentation before it.
      std::size_t cut = start;
      while (cut > head_start && (ms_xml[cut - 1] == ' ' || ms_xml[cut - 1] == '\t')) --cut;
      // The line feed goes before the carriage return, so a CRLF break is removed whole. The bound
      // at head_start keeps the cut from reaching into the object's opening tag.
      if (cut > head_start && ms_xml[cut - 1] == '\n') --cut;
      if (cut > head_start && ms_xml[cut - 1] == '\r') --cut;
      copy_to(cut);
      copied = start + match.tag.size();
    }
    result.append(ms_xml.substr(copied));
    return result;
  }

  if (!found.empty()) {
    // Every element of the key changes, since a reader takes the last one.
    for (const MetadataMatch& match : found) {
      std::optional<AttributeMatch> current = find_attribute(match.tag, "value");
      // With a value attribute only its bytes are replaced, so other attributes and spacing
      // survive. Without one the whole element is written anew.
      if (current) {
        std::size_t at = offset_in(ms_xml, current->value);
        copy_to(at);
        result += escaped_value(*value);
        copied = at + current->value.size();
      } else {
        std::size_t at = offset_in(ms_xml, match.tag);
        copy_to(at);
        result += element(key, *value);
        copied = at + match.tag.size();
      }
    }
    result.append(ms_xml.substr(copied));
    return result;
  }

  // A new element goes right after the name element, or at the start of the body when there is no
  // name.
  std::size_t insert_at = head_start;
  if (std::optional<MetadataMatch> name = first_metadata(head, "name"))
    insert_at = offset_in(ms_xml, name->tag) + name->tag.size();
  copy_to(insert_at);
  result += "\n    " + element(key, *value);
  result.append(ms_xml.substr(copied));
  return result;
}

}  // namespace tolvane::project
