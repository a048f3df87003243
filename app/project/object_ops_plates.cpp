// Plates and placements in the model texts: adding an empty plate, moving an object's membership
// records between plates, and setting or shifting its item translation.
#include <algorithm>
#include <cmath>

#include "project/object_ops.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "text/forward_find.hpp"

namespace tolvane::project {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A plate block: from its "<plate>" to just past the first "</plate>" after it; a plate that is
// never closed ends where the next one begins (or at the end of the text), as the reader of plates
// has it.
struct PlateBlock {
  std::size_t begin = 0;        // at "<plate>"
  std::size_t content_end = 0;  // at its "</plate>", or its end when it has none
  std::size_t end = 0;          // past "</plate>"
  bool closed = false;
};

std::vector<PlateBlock> plate_blocks(std::string_view ms) {
  std::vector<PlateBlock> blocks;
  text::ForwardFind plate_end(ms, "</plate>");
  text::ForwardFind next_plate(ms, "<plate>");
  for (std::size_t at = ms.find("<plate>"); at != std::string_view::npos; at = next_plate.at_or_after(at + 1)) {
    const std::size_t close = plate_end.at_or_after(at);
    const std::size_t next = next_plate.at_or_after(at + 1);
    PlateBlock block{at, std::min(close, std::min(next, ms.size())), 0, false};
    block.closed = close != std::string_view::npos && close < next;
    block.end = block.closed ? close + std::string_view("</plate>").size() : block.content_end;
    blocks.push_back(block);
  }
  return blocks;
}

std::optional<PlateBlock> find_plate_block(std::string_view ms, std::string_view plate_id) {
  for (const PlateBlock& block : plate_blocks(ms)) {
    std::string_view content = ms.substr(block.begin, block.content_end - block.begin);
    std::optional<MetadataMatch> id = first_metadata(content, "plater_id");
    if (id && unescape_attribute(id->value) == plate_id) return block;
  }
  return std::nullopt;
}

// A membership record of the object: a model_instance block whose first metadata element is
// object_id with the object's id, with its leading indentation and one trailing newline.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<Span> membership_records(std::string_view ms, std::string_view objectid) {
  std::vector<Span> records;
  constexpr std::string_view open = "<model_instance>";
  constexpr std::string_view close = "</model_instance>";
  text::ForwardFind record_end(ms, close);
  for (std::size_t at = ms.find(open); at != std::string_view::npos; at = ms.find(open, at + 1)) {
    const std::size_t end = record_end.at_or_after(at);
    if (end == std::string_view::npos) break;
    // A record opened inside another belongs to that one: records never overlap.
    if (!records.empty() && at < records.back().end) continue;
    // The first metadata element of the record, whatever its key.
    const std::size_t meta = ms.find("<metadata", at);
    if (meta == std::string_view::npos || meta > end) continue;
    std::optional<MetadataMatch> id = first_metadata(ms, "object_id", meta, end);
    if (!id || id->tag.data() != ms.data() + meta || unescape_attribute(id->value) != objectid) continue;
    Span span{at, end + close.size()};
    while (span.begin > 0 && is_blank(ms[span.begin - 1])) --span.begin;
    if (span.end < ms.size() && ms[span.end] == '\n') ++span.end;
    records.push_back(span);
  }
  return records;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Puts `record` at the end of the plate block's content: the spaces before "</plate>" trimmed,
// then two spaces, the record, a newline and two spaces.
std::string append_to_plate(std::string_view ms, const PlateBlock& plate, std::string_view record) {
  std::size_t cut = plate.content_end;
  while (cut > plate.begin && is_blank(ms[cut - 1])) --cut;
  std::string result;
  result.reserve(ms.size() + record.size() + 8);
  result.append(ms.substr(0, cut));
  result += "  ";
  result += trimmed(record);
  result += "\n  ";
  result.append(ms.substr(plate.content_end));
  return result;
}

std::string no_plate(std::string_view plate_id) { return "No plate " + std::string(plate_id) + " in this project."; }

// The rewrite with a transform that holds no number, or one that would leave the finite range,
// told in words.
template <class Change>
std::string rewrite_placement(std::string_view model_xml, std::string_view objectid, Change change) {
  try {
    return rewrite_item_transforms(model_xml, objectid, change);
  } catch (const std::invalid_argument& error) {
    throw ProjectError("The placement of object " + std::string(objectid) + " could not be changed: " + error.what());
  }
}

}  // namespace

NewPlate add_plate_bambu(std::string_view ms) {
  const std::vector<PlateBlock> blocks = plate_blocks(ms);
  long long highest = 0;
  for (const MetadataMatch& id : find_metadata(ms, "plater_id")) {
    std::string value = unescape_attribute(id.value);
    // Ids too long to be a plate number are no plate's id.
    if (all_digits(value) && value.size() <= 9) highest = std::max(highest, std::stoll(value));
  }
  const std::string plate_id = std::to_string(highest + 1);

  std::string block = "  <plate>\n    <metadata key=\"plater_id\" value=\"" + plate_id +
                      "\"/>\n    <metadata key=\"plater_name\" value=\"\"/>\n    <metadata key=\"locked\" value=\"false\"/>\n";
  // A dual-nozzle project's plates each carry a filament-to-nozzle map; the new one takes the
  // first plate's, like its siblings.
  if (!blocks.empty()) {
    std::string_view first = ms.substr(blocks.front().begin, blocks.front().content_end - blocks.front().begin);
    for (std::string_view key : {"filament_map_mode", "filament_maps", "filament_volume_maps"})
      if (std::optional<MetadataMatch> map = first_metadata(first, key)) block += "    " + std::string(map->tag) + "\n";
  }
  block += "  </plate>";

  std::string result;
  result.reserve(ms.size() + block.size() + 8);
  if (!blocks.empty()) {
    const PlateBlock& last = *std::max_element(blocks.begin(), blocks.end(), [](const PlateBlock& a, const PlateBlock& b) {
      return a.closed < b.closed || (a.closed == b.closed && a.end < b.end);
    });
    if (last.closed) {
      result.append(ms.substr(0, last.end));
      result += "\n" + block;
      result.append(ms.substr(last.end));
      return {std::move(result), plate_id};
    }
  }
  // No (closed) plate yet: before the assemble block, else before the end of the configuration.
  std::size_t at = ms.find("<assemble>");
  if (at == std::string_view::npos) at = ms.rfind("</config>");
  if (at == std::string_view::npos) at = ms.size();
  std::size_t cut = at;
  while (cut > 0 && is_blank(ms[cut - 1])) --cut;
  result.append(ms.substr(0, cut));
  result += block + "\n";
  // The line it went before keeps the indentation it had.
  result.append(ms.substr(cut));
  return {std::move(result), plate_id};
}

std::string move_instance_bambu(std::string_view ms, std::string_view objectid, std::string_view plate_id) {
  const std::vector<Span> records = membership_records(ms, objectid);
  if (records.empty())
    throw ProjectError("Object " + std::string(objectid) +
                       " has no plate membership entry - save the project from the slicer once and try again.");
  // Every record of the object goes: an object placed twice keeps both instances on one plate.
  std::string without;
  std::vector<std::string> taken;
  without.reserve(ms.size());
  std::size_t copied = 0;
  for (const Span& record : records) {
    without.append(ms.substr(copied, record.begin - copied));
    taken.emplace_back(ms.substr(record.begin, record.end - record.begin));
    copied = record.end;
  }
  without.append(ms.substr(copied));
  std::optional<PlateBlock> plate = find_plate_block(without, plate_id);
  if (!plate) throw ProjectError(no_plate(plate_id));
  std::string result = std::move(without);
  for (const std::string& record : taken) {
    plate = find_plate_block(result, plate_id);
    result = append_to_plate(result, *plate, record);
  }
  return result;
}

std::string set_item_translation(std::string_view model_xml, std::string_view objectid, double x, double y,
                                 std::optional<double> z) {
  if (!std::isfinite(x) || !std::isfinite(y) || (z && !std::isfinite(*z)))
    throw ProjectError("The position for object " + std::string(objectid) + " must be numbers in millimetres.");
  // The first item takes the position; further items of the same object (its other instances)
  // move by the same difference, so they keep their places relative to it.
  bool first = true;
  double dx = 0, dy = 0, dz = 0;
  std::string result = rewrite_placement(model_xml, objectid, [&](std::vector<double> numbers) {
    if (first) {
      dx = x - numbers[9];
      dy = y - numbers[10];
      dz = z ? *z - numbers[11] : 0;
      first = false;
      numbers[9] = x;
      numbers[10] = y;
      if (z) numbers[11] = *z;
    } else {
      numbers[9] += dx;
      numbers[10] += dy;
      numbers[11] += dz;
    }
    return numbers;
  });
  if (first) throw ProjectError("Object " + std::string(objectid) + " has no placement entry.");
  return result;
}

std::string shift_item(std::string_view model_xml, std::string_view objectid, double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy))
    throw ProjectError("The shift for object " + std::string(objectid) + " must be numbers in millimetres.");
  return rewrite_placement(model_xml, objectid, [&](std::vector<double> numbers) {
    numbers[9] += dx;
    numbers[10] += dy;
    return numbers;
  });
}

}  // namespace tolvane::project
