// The settings text of a PrusaSlicer project ("Metadata/Slic3r_PE.config"): a header, then one
// line "; {key} = {value}" per setting, every scope in one flat namespace.
//
// Values are read the way PrusaSlicer itself reads them, so that what Tolvane shows and writes is
// what the slicer will use: a text value is C-escaped ("\n" is a line feed, "\r" a carriage return,
// "\x" is x), and the per-extruder lists are split by three fixed key lists, because a
// single-extruder file does not show which keys are per-extruder.
//
// A file read and written back keeps every byte of what was not set: each setting keeps its raw
// text until it is set, and every line keeps its own line end. Lines that are neither header nor
// setting are kept where they stand (PrusaSlicer ignores them; a user's file loses nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::prusa {

inline constexpr std::string_view CONFIG_ENTRY = "Metadata/Slic3r_PE.config";
inline constexpr std::string_view MODEL_CONFIG_ENTRY = "Metadata/Slic3r_PE_model.config";

// How a key's raw value is split into one text per extruder.
enum class ListKind {
  none,       // one text
  comma,      // numbers and switches: "225,225"
  quoted,     // texts that may hold anything: "\"Prusament PLA\";PLA_custom"
};
ListKind list_kind(std::string_view key);

// One text, or one text per extruder for the list keys.
using SettingValue = std::variant<std::string, std::vector<std::string>>;

// The raw text of a setting line to its value. Never fails: odd text reads as what it holds.
SettingValue split_value(std::string_view key, std::string_view raw);
// The inverse, as PrusaSlicer writes it: split_value(key, join_value(key, v)) == v for every v of
// the key's kind.
std::string join_value(std::string_view key, const SettingValue& value);

// A value as one text, for showing it: a list's elements joined as the file would join them.
std::string value_text(std::string_view key, const SettingValue& value);

class ConfigText {
 public:
  struct Setting {
    std::string key;
    SettingValue value;
    // The text after " = " as it stands in the file, or as join_value wrote it once set.
    std::string raw;
  };

  // An empty text with no header.
  ConfigText() = default;
  // A new text of this shape: the header lines, a blank line unless the header is empty or ends
  // with one, and the settings in order, every line ended by LF.
  ConfigText(std::vector<std::string> header, std::vector<std::pair<std::string, SettingValue>> settings);

  // The lines before the first setting line.
  std::vector<std::string> header() const;
  // The settings in file order (the first line of a key fixes its place; a later line wins).
  const std::vector<Setting>& settings() const { return settings_; }
  bool empty() const { return settings_.empty(); }

  // The value of `key`, or null.
  const SettingValue* find(std::string_view key) const;
  // The raw text of `key`, or null.
  const std::string* raw(std::string_view key) const;
  // Sets `key`: its line is rewritten in place (a repeated line of the key is removed, since the
  // slicer would read the last one); a new key is added at the end.
  void set(std::string_view key, SettingValue value);
  // Removes every line of `key`; false when it had none.
  bool remove(std::string_view key);

 private:
  friend ConfigText parse_config(std::string_view text);
  friend std::string serialise_config(const ConfigText& config);

  struct Line {
    std::string text;       // for a setting line, rebuilt from the setting when it was set
    std::string end;        // "\n", "\r\n", "\r" or "" for a last line without one
    int setting = -1;       // index into settings_ for the line that holds a key's value
    bool changed = false;   // the setting was set since the text was read
  };

  std::size_t index_of(std::string_view key) const;
  std::string new_line_end() const;

  std::vector<Line> lines_;
  std::vector<Setting> settings_;
  std::size_t header_lines_ = 0;
};

// Reads the settings text. Never fails; a text without any setting line gives an empty config.
ConfigText parse_config(std::string_view text);
// Writes it back: unchanged lines byte for byte.
std::string serialise_config(const ConfigText& config);

// "PrusaSlicer 2.9.4" from a header line naming the program that wrote the file, or empty.
std::string generator_line(const std::vector<std::string>& header);

// The bed's width and depth in millimetres from `bed_shape` ("0x0,250x0,250x220,0x220"), or
// nothing when the value is missing or unreadable.
std::optional<std::pair<double, double>> bed_size(const ConfigText& config);

}  // namespace tolvane::prusa
