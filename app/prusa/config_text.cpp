/*
 * Reads a settings text made of "; key = raw" lines, lets single settings be changed, and writes
 * it back. A ConfigText holds two linked stores: lines_ has each line with its own line end,
 * settings_ has one decoded value per key, and a line's setting is an index into settings_.
 * parse_config fills both, set and remove must keep them in step, and serialise_config writes
 * lines_ alone, so untouched lines come back byte for byte. How a value is split and joined
 * depends on the kind that list_kind gives its key.
 */
#include "prusa/config_text.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "text/number_text.hpp"

namespace tolvane::prusa {
namespace {

// Per-extruder numbers and switches, written "225,225".
constexpr auto COMMA_LIST_KEYS = std::to_array<std::string_view>({
    "bed_temperature", "bridge_fan_speed", "chamber_minimal_temperature", "chamber_temperature", "cooling",
    "cooling_perimeter_transition_distance", "cooling_slowdown_logic", "deretract_speed", "disable_fan_first_layers",
    "enable_dynamic_fan_speeds", "extruder_offset", "extrusion_multiplier", "fan_always_on", "fan_below_layer_time",
    "filament_abrasive", "filament_cooling_final_speed", "filament_cooling_initial_speed", "filament_cooling_moves",
    "filament_cost", "filament_density", "filament_deretract_speed", "filament_diameter",
    "filament_infill_max_crossing_speed", "filament_infill_max_speed", "filament_load_time", "filament_loading_speed",
    "filament_loading_speed_start", "filament_max_volumetric_speed", "filament_minimal_purge_on_wipe_tower",
    "filament_multitool_ramming", "filament_multitool_ramming_flow", "filament_multitool_ramming_volume",
    "filament_purge_multiplier", "filament_retract_before_travel", "filament_retract_before_wipe",
    "filament_retract_layer_change", "filament_retract_length", "filament_retract_length_toolchange",
    "filament_retract_lift", "filament_retract_lift_above", "filament_retract_lift_below",
    "filament_retract_restart_extra", "filament_retract_restart_extra_toolchange", "filament_retract_speed",
    "filament_seam_gap_distance", "filament_shrinkage_compensation_xy", "filament_shrinkage_compensation_z",
    "filament_soluble", "filament_spool_weight", "filament_stamping_distance", "filament_stamping_loading_speed",
    "filament_toolchange_delay", "filament_travel_lift_before_obstacle", "filament_travel_max_lift",
    "filament_travel_ramping_lift", "filament_travel_slope", "filament_unload_time", "filament_unloading_speed",
    "filament_unloading_speed_start", "filament_wipe", "first_layer_bed_temperature", "first_layer_temperature",
    "full_fan_speed_layer", "idle_temperature", "max_fan_speed", "max_layer_height", "min_fan_speed",
    "min_layer_height", "min_print_speed", "nozzle_diameter", "nozzle_high_flow", "overhang_fan_speed_0",
    "overhang_fan_speed_1", "overhang_fan_speed_2", "overhang_fan_speed_3", "retract_before_travel",
    "retract_before_wipe", "retract_layer_change", "retract_length", "retract_length_toolchange", "retract_lift",
    "retract_lift_above", "retract_lift_below", "retract_restart_extra", "retract_restart_extra_toolchange",
    "retract_speed", "slowdown_below_layer_time", "temperature", "travel_lift_before_obstacle", "travel_max_lift",
    "travel_ramping_lift", "travel_slope", "wipe",
});

// Per-extruder texts. The slicer reads all of them the same way: elements separated by ";", an
// element in double quotes when it needs them ("Prusament PLA";PLA_custom).
constexpr auto QUOTED_LIST_KEYS = std::to_array<std::string_view>({
    "custom_parameters_filament", "end_filament_gcode", "extruder_colour", "filament_colour", "filament_notes",
    "filament_ramming_parameters", "filament_settings_id", "filament_type", "filament_vendor", "start_filament_gcode",
});

// A plain search, so the tables above need no particular order.
bool listed(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// ASCII only and independent of the locale. A blank is no key character, which is what ends the
// key in setting_line.
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The C-style escapes the slicer undoes in every text: "\n", "\r", and "\x" for any other x. A
// backslash at the very end stays.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash in last place has no partner to decode, so it is copied like any other
    // character.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    // Backslash and n become a line feed, while backslash and t become a plain t.
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// The escapes a text needs to come back whole; `quote` also escapes double quotes (inside a
// quoted list element).
std::string escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    // The backslash has to be doubled too: a text holding backslash and n as two characters would
    // otherwise read back as a line break. Each input character is looked at once, so the
    // backslashes added here are not doubled again.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' && quote) out += "\\\"";
    else out += c;
  }
  return out;
}

// Keeps empty elements and blanks: "1,,2" gives three elements, a separator at the end adds an
// empty one, and an empty text gives one empty element. The result therefore has at least one
// element, which bed_size relies on.
std::vector<std::string> split_at(std::string_view raw, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = raw.find(separator, start);
    items.emplace_back(raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return items;
    start = end + 1;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Elements separated by ";": blanks before an element are skipped; a quoted element runs to its
// closing quote with C escapes inside; any other element runs to the next ";". A quote that is
// never closed leaves the rest of the text as it stands, since nothing says where it was meant
// to end.
std::vector<std::string> split_quoted_list(std::string_view raw) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (true) {
    while (at < raw.size() && is_blank(raw[at])) ++at;
    // Only a quote at the start of an element opens a quoted one; a quote further in is ordinary
    // text. From "a;b"; c come the two elements a;b and c.
    if (at < raw.size() && raw[at] == '"') {
      std::string item;
      std::size_t i = at + 1;
      bool closed = false;
      for (; i < raw.size(); ++i) {
        if (raw[i] == '"') {
          closed = true;
          break;
        }
        // Taking the character after a backslash here keeps an escaped quote from closing the
        // element.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          const char next = raw[++i];
          item += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
          item += raw[i];
        }
      }
      if (!closed) {
        // The element keeps its opening quote and its escapes undecoded.
        items.emplace_back(raw.substr(at));
        return items;
      }
      items.push_back(std::move(item));
      // The search starts behind the closing quote, so a ";" inside the quotes does not split, and
      // whatever stands between the quote and the next separator is not kept.
      const std::size_t separator = raw.find(';', i + 1);
      if (separator == std::string_view::npos) return items;
      at = separator + 1;
    } else {
      const std::size_t separator = raw.find(';', at);
      // An unquoted element is taken as it stands, with its backslashes and any blanks before the
      // separator.
      items.emplace_back(raw.substr(at, separator == std::string_view::npos ? std::string_view::npos : separator - at));
      if (separator == std::string_view::npos) return items;
      at = separator + 1;
    }
  }
}

// A ";" would split the element, a leading blank would be skipped, and escapes are decoded only
// inside quotes. Any blank asks for quotes, not just a leading one.
bool needs_quotes(std::string_view item) {
  return item.find_first_of(" \t;\\\"\r\n") != std::string_view::npos;
}

// Splits `text` into lines, each with its own line end ("\n", "\r\n", "\r", or none at the end).
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  // A line end at the very end of the text adds no empty line after it, and an empty text gives no
  // visits.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      visit(text.substr(start), std::string_view());
      return;
    }
    // "\r\n" counts as one line end of width 2, or the "\n" would show up as an extra empty line.
    const std::size_t width = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    visit(text.substr(start, end - start), text.substr(end, width));
    start = end + width;
  }
}

// "; key = raw" -> key and raw.
std::optional<std::pair<std::string_view, std::string_view>> setting_line(std::string_view line) {
  // The form is strict: "; layer_height = 0.2" gives layer_height and 0.2, while a line without a
  // blank on both sides of the equals sign is no setting. The raw part may be empty. Both results
  // are views into the line, so they must be copied if they are to outlive it.
  if (line.size() < 3 || line[0] != ';' || line[1] != ' ') return std::nullopt;
  std::size_t end = 2;
  while (end < line.size() && is_key_char(line[end])) ++end;
  if (end == 2 || line.substr(end, 3) != " = ") return std::nullopt;
  return std::pair{line.substr(2, end - 2), line.substr(end + 3)};
}

}  // namespace

// A key that neither table lists counts as none, so its value stays one text, commas and
// semicolons included. A new per-extruder key has to be added to a table before it is split.
ListKind list_kind(std::string_view key) {
  if (listed(COMMA_LIST_KEYS, key)) return ListKind::comma;
  if (listed(QUOTED_LIST_KEYS, key)) return ListKind::quoted;
  return ListKind::none;
}

SettingValue split_value(std::string_view key, std::string_view raw) {
  switch (list_kind(key)) {
    case ListKind::comma: {
      // Numbers never hold a backslash; escaping them as texts keeps a stray line break typed into
      // one from breaking the settings text into two lines.
      std::vector<std::string> items = split_at(raw, ',');
      // Decoding comes after the split, element by element.
      for (std::string& item : items) item = unescape(item);
      return items;
    }
    case ListKind::quoted:
      return split_quoted_list(raw);
    case ListKind::none:
      break;
  }
  return unescape(raw);
}

// The counterpart of split_value. The type held by the value decides first: a text is escaped
// whole even under a list key. A list under a key that is not quoted is joined with commas.
std::string join_value(std::string_view key, const SettingValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return escape(*text, false);
  const auto& items = std::get<std::vector<std::string>>(value);
  std::string out;
  if (list_kind(key) == ListKind::quoted) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ';';
      // A lone empty element is quoted, or it would read back as the empty list.
      if (needs_quotes(items[i]) || (items.size() == 1 && items[i].empty())) out += '"' + escape(items[i], true) + '"';
      else out += items[i];
    }
    return out;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    // A comma inside an element is not escaped, so an element must hold none if the list is to
    // read back with the same length.
    out += escape(items[i], false);
  }
  return out;
}

// Unlike join_value it adds no quotes or escapes, so the result is not fit to be written into the
// settings text: the elements a;b and c come out as a;b;c, which would read back as three.
std::string value_text(std::string_view key, const SettingValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return *text;
  const auto& items = std::get<std::vector<std::string>>(value);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += list_kind(key) == ListKind::quoted ? ";" : ",";
    out += items[i];
  }
  return out;
}

ConfigText::ConfigText(std::vector<std::string> header, std::vector<std::pair<std::string, SettingValue>> settings) {
  // A blank line goes between header and settings, unless the header is empty or already ends with
  // one.
  const bool blank_after = !header.empty() && !header.back().empty();
  for (std::string& line : header) lines_.push_back({std::move(line), "\n"});
  if (blank_after) lines_.push_back({"", "\n"});
  // Has to be counted before the settings are added, since set appends to lines_ as well. An added
  // blank line counts as part of the header.
  header_lines_ = lines_.size();
  for (auto& [key, value] : settings) set(key, std::move(value));
}

// The texts come without their line ends. The count stays right after edits, because settings have
// their lines behind the header.
std::vector<std::string> ConfigText::header() const {
  std::vector<std::string> header;
  for (std::size_t i = 0; i < header_lines_ && i < lines_.size(); ++i) header.push_back(lines_[i].text);
  return header;
}

// A missing key gives settings_.size(), which set and parse_config then use as the index of the
// entry they append.
std::size_t ConfigText::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < settings_.size(); ++i)
    if (settings_[i].key == key) return i;
  return settings_.size();
}

// The pointer leads into settings_, so it must not be kept across a set or remove.
const SettingValue* ConfigText::find(std::string_view key) const {
  const std::size_t at = index_of(key);
  return at < settings_.size() ? &settings_[at].value : nullptr;
}

// The undecoded text as it stands in the line; for a repeated key, that of the last line.
const std::string* ConfigText::raw(std::string_view key) const {
  const std::size_t at = index_of(key);
  return at < settings_.size() ? &settings_[at].raw : nullptr;
}

// New lines follow the first line end found, so a text with "\r\n" stays uniform. A text without
// any gets "\n".
std::string ConfigText::new_line_end() const {
  for (const Line& line : lines_)
    if (!line.end.empty()) return line.end;
  return "\n";
}

void ConfigText::set(std::string_view key, SettingValue value) {
  // Joined first, because the value is moved into settings_ further down.
  std::string raw = join_value(key, value);
  const std::size_t at = index_of(key);
  if (at == settings_.size()) {
    settings_.push_back({std::string(key), std::move(value), raw});
    // The last line may lack its line end; the new line goes after it.
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = new_line_end();
    // A new setting goes to the end of the text. at was the size before the push, so it is now the
    // index of the new entry.
    lines_.push_back({"; " + std::string(key) + " = " + raw, new_line_end(), static_cast<int>(at), true});
    return;
  }
  settings_[at].value = std::move(value);
  settings_[at].raw = raw;
  bool first = true;
  // With a repeated key the first line takes the new value and the later ones go. If they stayed,
  // the slicer would read the last of them and the change would have no effect. The rewritten line
  // keeps its place and its line end.
  std::erase_if(lines_, [&](Line& line) {
    if (line.setting != static_cast<int>(at)) return false;
    if (!first) return true;
    first = false;
    line.text = "; " + std::string(key) + " = " + raw;
    line.changed = true;
    return false;
  });
}

bool ConfigText::remove(std::string_view key) {
  const std::size_t at = index_of(key);
  if (at == settings_.size()) return false;
  // All lines of the key go, or an earlier duplicate would still set the value.
  std::erase_if(lines_, [&](const Line& line) { return line.setting == static_cast<int>(at); });
  settings_.erase(settings_.begin() + static_cast<std::ptrdiff_t>(at));
  // Erasing an entry moves the later ones down by one: with index 2 removed, lines that pointed to
  // 3 must point to 2. The removed key's own lines have to be gone by now, or they would point to
  // the setting that followed it.
  for (Line& line : lines_)
    if (line.setting > static_cast<int>(at)) --line.setting;
  return true;
}

ConfigText parse_config(std::string_view text) {
  ConfigText config;
  bool in_header = true;
  for_each_line(text, [&](std::string_view line, std::string_view end) {
    // The line and its end are copied, so the ConfigText does not depend on the text staying
    // alive.
    ConfigText::Line kept{std::string(line), std::string(end)};
    auto setting = setting_line(line);
    // "; generated by ..." has the setting form but names the program that wrote the file.
    if (setting && in_header && line.starts_with("; generated")) setting.reset();
    if (setting) {
      // The first setting ends the header for good; comments further down are kept as lines but
      // header does not return them.
      in_header = false;
      const auto [key, raw] = *setting;
      // Looked up before the push, so for a new key it equals the index the entry is about to get.
      std::size_t at = config.index_of(key);
      if (at == config.settings_.size()) {
        config.settings_.push_back({std::string(key), split_value(key, raw), std::string(raw)});
      } else {
        // A repeated key: the slicer reads the last line, so its value wins; the line stays.
        config.settings_[at].value = split_value(key, raw);
        config.settings_[at].raw = std::string(raw);
      }
      kept.setting = static_cast<int>(at);
    }
    // The + 1 counts the current line, which is pushed just below. Two comment lines before the
    // first setting give 2.
    if (in_header) config.header_lines_ = config.lines_.size() + 1;
    config.lines_.push_back(std::move(kept));
  });
  return config;
}

// Takes nothing from settings_, so a value changed there without its line would be lost.
std::string serialise_config(const ConfigText& config) {
  std::string out;
  for (const ConfigText::Line& line : config.lines_) {
    out += line.text;
    out += line.end;
  }
  return out;
}

std::string generator_line(const std::vector<std::string>& header) {
  constexpr std::string_view NAME = "PrusaSlicer ";
  for (const std::string& line : header) {
    // The name may also appear without a version, so the search goes on until a digit follows it.
    for (std::size_t at = line.find(NAME); at != std::string::npos; at = line.find(NAME, at + 1)) {
      const std::size_t version = at + NAME.size();
      if (version < line.size() && line[version] >= '0' && line[version] <= '9') {
        const std::size_t end = line.find_first_of(" \t", version);
        // The result runs from the name to the next blank after the version, or to the end of the
        // line. The first match in the header wins; without one the result is empty.
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      }
    }
  }
  return {};
}

// Takes the largest x and the largest y over all points: 0x0,250x0,250x210,0x210 gives 250 and
// 210. The size is thus counted from 0, not from the smallest point. One point that cannot be read
// makes the whole result empty.
std::optional<std::pair<double, double>> bed_size(const ConfigText& config) {
  const SettingValue* value = config.find("bed_shape");
  // bed_shape is in neither list table, so parsing leaves it as one text and the points are split
  // here. A value set as a list gives no size.
  const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
  if (!text || text->empty()) return std::nullopt;
  std::optional<double> width;
  std::optional<double> depth;
  for (const std::string& point : split_at(*text, ',')) {
    const std::size_t cross = point.find('x');
    if (cross == std::string::npos) return std::nullopt;
    std::optional<double> x = text::plain_number(point.substr(0, cross));
    std::optional<double> y = text::plain_number(point.substr(cross + 1));
    if (!x || !y) return std::nullopt;
    // value_or starts the maximum at the first point instead of 0, so negative coordinates compare
    // correctly.
    width = std::max(width.value_or(*x), *x);
    depth = std::max(depth.value_or(*y), *y);
  }
  // Both are set by now: split_at gave at least one point, and a point that failed has already
  // returned.
  return std::pair{*width, *depth};
}

}  // namespace tolvane::prusa
