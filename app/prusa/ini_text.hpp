// PrusaSlicer's INI text, as its vendor bundles, the user's preset files and its built-in defaults
// file are written: "[kind:name]" section headers, each followed by "key = value" lines.
//
// Every line is looked at once, left to right, over the text as it stands: nothing is copied and
// no regular expression runs over it (a bundle is several megabytes). Sections, keys and values
// are views into the text the IniText keeps, so they live as long as it does.
//
// What a line is:
// - blank, or "#" after leading blanks: skipped;
// - "[" kind ":" name "]", blanks after it allowed: starts that section (kind and name trimmed,
//   the kind non-empty and holding neither ":" nor "]"); a header met again continues the section;
// - any other line beginning with "[" ("[vendor]", "[obsolete_presets]"): ends the current
//   section, so the lines after it belong to no section until the next header;
// - letters, digits and underscores, optional blanks, "=", at most one blank, then the value (the
//   rest of the line): a key and its value. Before the first header (a user's preset file has
//   none) such lines land in the unnamed section, of empty kind and name;
// - anything else: ignored.
// Lines end at LF or CR LF; a leading UTF-8 byte order mark is skipped. Bytes that are not UTF-8
// are replaced by U+FFFD, so every view is valid UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::prusa {

struct IniEntry {
  std::string_view key;
  std::string_view value;
};

struct IniSection {
  std::string_view kind;  // "print", "filament", "printer", "printer_model", ...; empty when unnamed
  std::string_view name;
  // Every key line in file order; a key set twice is here twice, and its later line wins.
  std::vector<IniEntry> entries;

  // The value of the key's last line, or nothing.
  std::optional<std::string_view> value(std::string_view key) const;
};

class IniText {
 public:
  explicit IniText(std::string text);
  IniText(IniText&&) noexcept = default;
  IniText& operator=(IniText&&) noexcept = default;
  IniText(const IniText&) = delete;
  IniText& operator=(const IniText&) = delete;

  // The sections in the order of their first header (the unnamed section first, when there is one).
  const std::vector<IniSection>& sections() const { return sections_; }
  // The section of that kind and name, or null.
  const IniSection* find(std::string_view kind, std::string_view name) const;
  // The key lines before the first header, or null when there are none.
  const IniSection* unnamed() const { return find({}, {}); }

 private:
  struct Key {
    std::string_view kind;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  void scan();
  std::size_t section_index(std::string_view kind, std::string_view name);

  // Held by pointer so that moving the IniText leaves every view pointing at the same bytes.
  std::unique_ptr<const std::string> text_;
  std::vector<IniSection> sections_;
  std::unordered_map<Key, std::size_t, KeyHash> index_;
};

}  // namespace tolvane::prusa
