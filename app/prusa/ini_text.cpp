/*
 * Cuts one text into sections and key lines in a single pass, run by the constructor. The scan
 * takes each line in turn, lets the header and key parsers cut it into views, and files the result
 * under its kind and name through a hash index that lookups share. The views point into the stored
 * string, so that string has to be in its final place before the scan starts and must not change
 * afterwards.
 */
#include "prusa/ini_text.hpp"

#include <functional>

#include "text/utf8.hpp"

namespace tolvane::prusa {
namespace {

constexpr std::size_t NO_SECTION = static_cast<std::size_t>(-1);

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

struct Header {
  std::string_view kind;
  std::string_view name;
};

// "[kind:name]" with blanks after it allowed; the line starts with "[".
std::optional<Header> section_header(std::string_view line) {
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  if (line.size() < 3 || line.back() != ']') return std::nullopt;
  std::string_view inside = line.substr(1, line.size() - 2);
  // The first colon splits, so a name may hold more of them: "[filament:A:B]" gives kind
  // "filament" and name "A:B".
  std::size_t colon = inside.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view kind = inside.substr(0, colon);
  if (kind.find(']') != std::string_view::npos) return std::nullopt;
  kind = trimmed(kind);
  if (kind.empty()) return std::nullopt;
  return Header{kind, trimmed(inside.substr(colon + 1))};
}

// "key = value" with optional blanks before "=" and at most one after it.
std::optional<IniEntry> key_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_key_char(line[at])) ++at;
  if (at == 0) return std::nullopt;
  std::string_view key = line.substr(0, at);
  while (at < line.size() && is_blank(line[at])) ++at;
  // A blank ends the key, so "a b = 1" stops at "b" and is no key line.
  if (at == line.size() || line[at] != '=') return std::nullopt;
  ++at;
  // Further blanks belong to the value: "key =  x" with two blanks gives " x", and trailing blanks
  // stay as well.
  if (at < line.size() && is_blank(line[at])) ++at;
  return IniEntry{key, line.substr(at)};
}

}  // namespace

std::optional<std::string_view> IniSection::value(std::string_view key) const {
  // Walking backwards makes the first match the key's last line.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    if (entry->key == key) return entry->value;
  return std::nullopt;
}

std::size_t IniText::KeyHash::operator()(const Key& key) const noexcept {
  std::hash<std::string_view> hash;
  return hash(key.kind) * 31 + hash(key.name);
}

IniText::IniText(std::string text) {
  // Repairing costs a copy, so only text that needs it pays for one.
  if (!text::is_valid_utf8(text)) text = text::to_valid_utf8(text);
  text_ = std::make_unique<const std::string>(std::move(text));
  scan();
}

const IniSection* IniText::find(std::string_view kind, std::string_view name) const {
  auto found = index_.find(Key{kind, name});
  return found == index_.end() ? nullptr : &sections_[found->second];
}

std::size_t IniText::section_index(std::string_view kind, std::string_view name) {
  // The size before the push is the position the new section will get. Positions are stored
  // instead of pointers because a growing vector moves its elements.
  auto [place, added] = index_.try_emplace(Key{kind, name}, sections_.size());
  if (added) sections_.push_back(IniSection{kind, name, {}});
  return place->second;
}

void IniText::scan() {
  std::string_view rest = *text_;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // Key lines before any header belong to the unnamed section, made when the first one comes.
  bool before_any_header = true;
  std::size_t current = NO_SECTION;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // On a last line without a line feed, npos + 1 would wrap to 0 and the loop would never end.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first])) ++first;
    // The blanks are skipped for this test alone; the line keeps them, so an indented header or
    // key is ignored further down.
    if (first == line.size() || line[first] == '#') continue;
    if (line.front() == '[') {
      // Cleared by a header without a colon too, so key lines after "[vendor]" are dropped and not
      // put in the unnamed section.
      before_any_header = false;
      std::optional<Header> header = section_header(line);
      current = header ? section_index(header->kind, header->name) : NO_SECTION;
      continue;
    }
    std::optional<IniEntry> entry = key_line(line);
    if (!entry) continue;
    if (current == NO_SECTION) {
      if (!before_any_header) continue;
      current = section_index({}, {});
    }
    sections_[current].entries.push_back(*entry);
  }
}

}  // namespace tolvane::prusa
