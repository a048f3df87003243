/*
 * Turns the texts of a project into plain records. The XML is searched for tags in place, without
 * building a document tree, and plate and override values are unescaped on the way out. The
 * readers share no state, but some feed others: the build items are the input for the object list,
 * the plates are a fallback for the filament count, and the plate size decides which keep-out
 * areas are accepted. Missing data becomes an empty text, an empty optional or a default, while a
 * transform that holds something other than numbers ends in a ProjectError.
 */
#include "project/project_facts.hpp"

#include <algorithm>
#include <cmath>

#include "project/project_text.hpp"
#include "project_error.hpp"
#include "text/forward_find.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;

// The empty text is ruled out by hand because all_of accepts it. Signs, points and blanks fail
// too: "2" passes, "-1" and "1.0" do not.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of the first <metadata name="NAME">text</metadata> element of the model's own header.
std::optional<std::string> model_metadata(std::string_view model_xml, std::string_view name) {
  // The model's metadata precedes its resources; the meshes after them are never scanned.
  std::string_view head = model_xml.substr(0, model_xml.find("<resources"));
  TagFinder tags(head);
  text::ForwardFind element_end(head, "</metadata>");
  for (std::size_t at = head.find("<metadata"); at != std::string_view::npos; at = head.find("<metadata", at + 1)) {
    std::optional<std::string_view> found_tag = tags.tag_at(at);
    if (!found_tag) continue;
    std::string_view tag = *found_tag;
    // Index of the tag's closing '>': a tag of 30 characters at 10 closes at 39, so the element's
    // text starts at 40.
    const std::size_t close = at + tag.size() - 1;
    std::optional<AttributeMatch> found = find_attribute(tag, "name");
    // A self-closing element has no text to give, so the search goes on to a later element of the
    // same name.
    if (!found || found->value != name || tag.ends_with("/>")) continue;
    std::size_t end = element_end.at_or_after(close);
    // With no closing tag from here on, a later element could not be complete either.
    if (end == std::string_view::npos) break;
    return unescape_attribute(head.substr(close + 1, end - close - 1));
  }
  return std::nullopt;
}

// Each key="K" value="V" metadata pair of xml[from, to), values resolved, in file order.
template <class Found>
void each_metadata_pair(std::string_view xml, Found found) {
  TagFinder tags(xml);
  for (std::size_t at = xml.find("<metadata"); at != std::string_view::npos; at = xml.find("<metadata", at + 1)) {
    std::optional<std::string_view> found_tag = tags.tag_at(at);
    if (!found_tag) continue;
    std::string_view tag = *found_tag;
    std::optional<AttributeMatch> key = find_attribute(tag, "key");
    if (!key) continue;
    std::optional<AttributeMatch> value = find_attribute(tag, "value");
    // A pair without a value still reaches the callback, with an empty text. Repeated keys are
    // passed on each time, so the callback decides which one wins.
    found(unescape_attribute(key->value), value ? unescape_attribute(value->value) : std::string());
  }
}

// The part of an object block before its first part: the object's own metadata.
std::string_view head_of(const ObjectBlock& block) { return block.body.substr(0, block.body.find("<part")); }

// Keeps a missing key (nullopt) apart from one with an empty value (""), which read_plates needs
// for the filament map fields.
std::optional<std::string> first_value(std::string_view xml, std::string_view key) {
  if (auto found = first_metadata(xml, key)) return unescape_attribute(found->value);
  return std::nullopt;
}

// Splits at spaces only, and a run of them gives no empty words: "1 2  1" becomes 1, 2 and 1. A
// blank text gives an empty list.
std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<double> parse_number(std::string_view text) {
  text = text.substr(0, text.find_last_not_of(" \t") + 1);
  // The line above cuts a blank text to nothing, because npos + 1 is 0. The search here then gives
  // npos, and the min turns that into 0, since remove_prefix must not go past the end.
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  return text::plain_number(text);
}

}  // namespace

std::string read_application(std::string_view model_xml) {
  std::string application = model_metadata(model_xml, "Application").value_or(std::string(UNKNOWN_APPLICATION));
  if (std::optional<std::string> orca = model_metadata(model_xml, "OrcaSlicer")) {
    std::string version = text::strip_whitespace(*orca);
    // An OrcaSlicer entry that is blank leaves the Application text in place.
    if (!version.empty()) application = text::strip_whitespace("OrcaSlicer-" + version);
  }
  return application;
}

std::vector<BuildItem> read_build_items(std::string_view model_xml) {
  std::vector<BuildItem> items;
  for (const ItemMatch& item : find_item_tags(model_xml)) {
    try {
      // One unreadable transform fails the whole list. A transform that reads but is too short is
      // kept here; read_objects leaves it out and the session's structure check counts it.
      items.push_back({std::string(item.object_id), transform_numbers(item.transform)});
    } catch (const NumberError& error) {
      throw ProjectError("The placement of object " + std::string(item.object_id) +
                         " in this project holds something that is not a number (" + error.what() +
                         "). Open the project in the slicer and save it again to get a clean file.");
    }
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> read_object_extruders(std::string_view ms_xml) {
  std::vector<std::pair<std::string, std::string>> extruders;
  for (const ObjectBlock& block : object_blocks(ms_xml)) {
    std::string extruder;
    for (const MetadataMatch& match : find_metadata(head_of(block), "extruder")) {
      // A value that is not a whole number is passed over rather than ending the search, so "auto"
      // followed by "2" gives "2".
      if (all_digits(match.value)) {
        extruder = std::string(match.value);
        break;
      }
    }
    // Blocks without an extruder are listed too, with "". In read_objects a later block of the
    // same id therefore replaces an earlier one even when it names none.
    extruders.emplace_back(block.id, extruder);
  }
  return extruders;
}

std::vector<ProjectObject> read_objects(const std::vector<BuildItem>& items, std::string_view ms_xml) {
  std::map<std::string, std::string> names = object_names(ms_xml);
  std::map<std::string, std::string, std::less<>> extruders;
  for (auto& [id, extruder] : read_object_extruders(ms_xml))
    extruders.insert_or_assign(std::move(id), std::move(extruder));
  std::vector<ProjectObject> objects;
  // Driven by the build items, not the settings blocks: an object placed twice gives two records
  // with the same id, and a block that is not placed gives none.
  for (const BuildItem& item : items) {
    // A 3MF transform is a matrix of four rows of three numbers, and its last row, at 9 to 11, is
    // the translation. Without this check a short list would be read past its end.
    if (item.numbers.size() < 12) continue;
    ProjectObject object;
    object.id = item.object_id;
    auto name = names.find(item.object_id);
    // A blank name would be spoken as nothing at all.
    bool named = name != names.end() && !text::strip_whitespace(name->second).empty();
    object.name = named ? name->second : std::string(UNNAMED_OBJECT);
    object.x = item.numbers[9];
    object.y = item.numbers[10];
    object.z = item.numbers[11];
    if (auto extruder = extruders.find(item.object_id); extruder != extruders.end()) object.extruder = extruder->second;
    objects.push_back(std::move(object));
  }
  return objects;
}

std::map<std::string, Overrides, std::less<>> read_overrides(std::string_view ms_xml) {
  std::map<std::string, Overrides, std::less<>> overrides;
  for (const ObjectBlock& block : object_blocks(ms_xml)) {
    Overrides found = Overrides::object();
    each_metadata_pair(head_of(block), [&](const std::string& key, const std::string& value) {
      // A key repeated inside the block keeps its first position and takes the last value.
      if (key != "name" && key != "extruder") found[key] = value;
    });
    // Replaces the entry of an earlier block with this id as a whole, without merging. A block
    // with no overrides still gets an entry, holding an empty object.
    overrides[std::string(block.id)] = std::move(found);
  }
  return overrides;
}

std::vector<Plate> read_plates(std::string_view ms_xml) {
  std::vector<Plate> plates;
  text::ForwardFind plate_end(ms_xml, "</plate>");
  text::ForwardFind next_plate(ms_xml, "<plate>");
  for (std::size_t at = ms_xml.find("<plate>"); at != std::string_view::npos; at = ms_xml.find("<plate>", at + 1)) {
    // A plate that is never closed ends where the next one begins.
    std::size_t end = std::min(plate_end.at_or_after(at), next_plate.at_or_after(at + 1));
    // npos is the largest value, so the min picks whichever mark exists. A plate opening at 100,
    // with the next plate at 300 and the first closing tag at 400, is cut to 100 up to 300. With
    // neither mark left, the block runs to the end of the text.
    std::string_view block = ms_xml.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    Plate plate;
    plate.id = first_value(block, "plater_id").value_or("");
    plate.name = first_value(block, "plater_name").value_or("");
    plate.locked = first_value(block, "locked") == "true";
    for (const MetadataMatch& match : find_metadata(block, "object_id"))
      plate.object_ids.push_back(unescape_attribute(match.value));
    plate.print_sequence = first_value(block, "print_sequence").value_or("");
    plate.spiral_mode = first_value(block, "spiral_mode").value_or("");
    // Left optional rather than turned into "": count_filaments and the session's map_of both test
    // whether the block held it.
    plate.filament_map_mode = first_value(block, "filament_map_mode");
    if (std::optional<std::string> maps = first_value(block, "filament_maps")) plate.filament_maps = split_blanks(*maps);
    plates.push_back(std::move(plate));
    if (end == std::string_view::npos) break;
  }
  return plates;
}

namespace {

// The corners of a setting like `printable_area`: a non-empty list of "<x>x<y>" texts; nothing when
// it is missing or any corner does not read.
std::optional<std::vector<std::pair<double, double>>> read_corners(const Json& settings, std::string_view key) {
  auto area = settings.find(key);
  if (area == settings.end() || !area->is_array() || area->empty()) return std::nullopt;
  std::vector<std::pair<double, double>> corners;
  for (const Json& corner : *area) {
    // One corner that does not read discards the list, since the remaining corners would describe
    // a different area.
    if (!corner.is_string()) return std::nullopt;
    const std::string& text = corner.get_ref<const std::string&>();
    std::size_t x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    std::optional<double> cx = parse_number(std::string_view(text).substr(0, x));
    std::optional<double> cy = parse_number(std::string_view(text).substr(x + 1));
    if (!cx || !cy) return std::nullopt;
    corners.emplace_back(*cx, *cy);
  }
  return corners;
}

}  // namespace

std::optional<PlateSize> read_plate_size(const Json& settings) {
  std::optional<std::vector<std::pair<double, double>>> corners = read_corners(settings, "printable_area");
  if (!corners) return std::nullopt;
  // read_corners gives no empty list, so front() exists. The result is the largest coordinates,
  // not a span from the smallest: 0x0, 256x0, 256x256 and 0x256 give 256 by 256.
  PlateSize size{corners->front().first, corners->front().second};
  for (const auto& [x, y] : *corners) {
    size.width = std::max(size.width, x);
    size.depth = std::max(size.depth, y);
  }
  return size;
}

std::optional<geometry::KeepOut> read_keep_out(const Json& settings, const PlateSize& plate) {
  std::optional<std::vector<std::pair<double, double>>> corners = read_corners(settings, "bed_exclude_area");
  if (!corners) return std::nullopt;
  double low_x = corners->front().first, low_y = corners->front().second;
  double high_x = low_x, high_y = low_y;
  for (const auto& [x, y] : *corners) {
    low_x = std::min(low_x, x);
    low_y = std::min(low_y, y);
    high_x = std::max(high_x, x);
    high_y = std::max(high_y, y);
  }
  // Only a corner at the front left is understood; anything else (a strip, a middle area, a
  // corner that is most of the plate) is left to the slicer rather than guessed at.
  if (!(low_x < 1 && low_y < 1 && high_x > 0 && high_y > 0)) return std::nullopt;
  // On a 256 by 256 plate, an area from 0x0 to 18x28 passes and gives 18 and 28. A front strip
  // from 0x0 to 256x28 fails, because 256 is not below 128.
  if (!(high_x < plate.width / 2 && high_y < plate.depth / 2)) return std::nullopt;
  return geometry::KeepOut{high_x, high_y};
}

int count_filaments(const Json& settings, const std::vector<Plate>& plates) {
  // The first non-empty list settles the count, even when the others differ in length. The result
  // is at least 1 on every path, and structure_check divides by it.
  for (std::string_view key : {"filament_settings_id", "filament_type", "filament_colour"}) {
    auto found = settings.find(key);
    if (found != settings.end() && found->is_array() && !found->empty()) return static_cast<int>(found->size());
  }
  if (!plates.empty() && plates.front().filament_map_mode && plates.front().filament_maps &&
      !plates.front().filament_maps->empty())
    return static_cast<int>(plates.front().filament_maps->size());
  return 1;
}

std::string setting_text(const Json& settings, std::string_view key) {
  auto found = settings.find(key);
  if (found == settings.end()) return "";
  // A list comes back as JSON text with its brackets and quotes, such as ["PLA","PETG"], and a
  // null as "null".
  return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace tolvane::project
