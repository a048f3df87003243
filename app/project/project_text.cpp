/*
 * Reads project XML as raw text and formats numbers, attribute text and settings for writing back.
 * The tag scans search for an element's opening characters, let a TagFinder cut out the whole tag
 * and read its attributes with find_attribute. Build items go from find_item_tags through
 * transform_numbers into find_items, while object_names joins the results of object_blocks and
 * find_metadata. Matches are views into the caller's text, which must outlive them. A TagFinder
 * moves forwards through its text, so each scan makes its own and visits tags in file order.
 */
#include "project/project_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "text/fast_find.hpp"
#include "text/forward_find.hpp"
#include "text/number_text.hpp"

namespace tolvane::project {
namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 letter right behind "<item" makes a
// longer tag name, just as the "s" of "<items" does.
bool is_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<ItemMatch> find_item_tags(std::string_view model_xml) {
  std::vector<ItemMatch> items;
  // Matches never overlap: after one, the search goes on behind it, as a pattern search would.
  std::size_t next = 0;
  TagFinder tags(model_xml);
  for (std::size_t at = text::fast_find(model_xml, "<item"); at != std::string_view::npos;
       at = text::fast_find(model_xml, "<item", std::max(at + 1, next))) {
    std::size_t after = at + 5;
    if (after >= model_xml.size() || is_word(model_xml[after])) continue;
    std::optional<std::string_view> found = tags.tag_at(at);
    if (!found) continue;
    std::string_view tag = *found;
    const std::size_t close = at + tag.size() - 1;
    std::optional<AttributeMatch> id;
    // The first objectid holding digits, then a non-empty transform after it.
    for (std::size_t from = 0; (id = find_attribute(tag, "objectid", from)) && !all_digits(id->value); from = id->end) {
    }
    if (!id) continue;
    std::optional<AttributeMatch> transform = find_attribute(tag, "transform", id->end);
    if (!transform || transform->value.empty()) continue;
    items.push_back({id->value, transform->value, tag});
    next = close + 1;
  }
  return items;
}

std::vector<double> transform_numbers(std::string_view transform) {
  std::vector<double> numbers;
  std::size_t i = 0;
  while (i < transform.size()) {
    while (i < transform.size() && is_space(transform[i])) ++i;
    std::size_t start = i;
    while (i < transform.size() && !is_space(transform[i])) ++i;
    // Reached when just trailing white space was left. An empty or blank transform therefore gives
    // an empty list, not an error.
    if (start == i) break;
    std::string_view word = transform.substr(start, i - start);
    // A placement of "nan" or "inf" would carry on into every position worked out from it.
    std::optional<double> value = text::plain_number(word);
    if (!value) throw NumberError("'" + std::string(word.substr(0, 40)) + "' is not a finite number");
    numbers.push_back(*value);
  }
  return numbers;
}

// One transform with a word that is not a finite number throws NumberError for the whole call, so
// no partial list comes back.
std::vector<std::pair<std::string, std::vector<double>>> find_items(std::string_view model_xml) {
  std::vector<std::pair<std::string, std::vector<double>>> items;
  for (const ItemMatch& item : find_item_tags(model_xml))
    items.emplace_back(std::string(item.object_id), transform_numbers(item.transform));
  return items;
}

namespace {
constexpr std::string_view PLATE_PREFIX = "Metadata/plate_";
constexpr std::string_view PLATE_SUFFIX = ".gcode";
}  // namespace

std::string_view plate_gcode_digits(std::string_view name) {
  // At least one character must fit between prefix and suffix, which also keeps the length worked
  // out below from wrapping round. "Metadata/plate_12.gcode" has 23 characters; less 15 and 6,
  // that leaves the 2 of "12".
  if (name.size() <= PLATE_PREFIX.size() + PLATE_SUFFIX.size()) return {};
  if (!name.starts_with(PLATE_PREFIX) || !name.ends_with(PLATE_SUFFIX)) return {};
  std::string_view digits = name.substr(PLATE_PREFIX.size(), name.size() - PLATE_PREFIX.size() - PLATE_SUFFIX.size());
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  return digits;
}

bool is_plate_gcode(std::string_view name) { return !plate_gcode_digits(name).empty(); }

std::string plate_gcode_entry(std::string_view digits) {
  return std::string(PLATE_PREFIX) + std::string(digits) + std::string(PLATE_SUFFIX);
}

std::string fmt_num(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a transform number must be finite");
  std::string text = text::fixed_decimals(value, 6);
  // Zeros are cut only behind a decimal point; without this test a text "100" would shrink to "1".
  // The point goes last, so "165.000000" becomes "165." and then "165".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text.empty() ? "0" : text;
}

std::string join_transform(const std::vector<double>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) text += ' ';
    text += fmt_num(numbers[i]);
  }
  return text;
}

std::optional<AttributeMatch> find_attribute(std::string_view tag, std::string_view name, std::size_t from) {
  for (std::size_t at = tag.find(name, from); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // White space must stand before the name, so a search for "id" passes over the end of
    // "objectid". A name at offset 0 is not accepted either, so callers pass text that starts
    // before it.
    if (at == 0 || !is_space(tag[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    char quote = tag[i];
    std::size_t close = tag.find(quote, i + 1);
    // A quote that is never closed ends the search with nothing; later occurrences of the name are
    // not tried.
    if (close == std::string_view::npos) return std::nullopt;
    return AttributeMatch{tag.substr(i + 1, close - i - 1), close + 1};
  }
  return std::nullopt;
}

namespace {

// "&#38;" or "&#x26;" at the start of `text`: the character's UTF-8 bytes and the reference's
// length, or nothing when it is not a reference to a character XML allows.
std::optional<std::pair<std::string, std::size_t>> character_reference(std::string_view text) {
  if (!text.starts_with("&#")) return std::nullopt;
  const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  std::size_t at = hex ? 3 : 2;
  std::uint32_t code = 0;
  const std::size_t digits_start = at;
  // Eight digits at most keep `code` within 32 bits, since even FFFFFFFF fits. With a ninth digit
  // the loop stops on it instead of on the ";", and the reference is rejected below.
  for (; at < text.size() && at - digits_start < 8; ++at) {
    const char c = text[at];
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (hex && digit < 0 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && digit < 0 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (at == digits_start || at >= text.size() || text[at] != ';') return std::nullopt;
  // Zero, values past the end of Unicode and the surrogate range, which has no valid UTF-8 form,
  // are refused.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    // The lead byte takes the high bits and the next byte the low six: "&#233;" is 0xE9, which
    // gives 0xC3 and 0xA9.
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return std::pair{bytes, at + 1};
}

}  // namespace

// Works in one pass and never reads its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand that starts no known reference is copied as it stands.
std::string unescape_attribute(std::string_view value) {
  static const std::pair<std::string_view, char> named[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    bool replaced = false;
    if (value[i] == '&') {
      for (const auto& [entity, character] : named) {
        if (value.substr(i, entity.size()) == entity) {
          text += character;
          i += entity.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        if (auto reference = character_reference(value.substr(i))) {
          text += reference->first;
          i += reference->second;
          replaced = true;
        }
      }
    }
    if (!replaced) text += value[i++];
  }
  return text;
}

// Not to be applied twice: "&" becomes "&amp;", and a second call would make that "&amp;amp;". A
// single quote is left alone, so the result does not fit a single-quoted value.
std::string escape_attribute(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

namespace {

// Calls `found` for each metadata element of `key` in xml[from, to) until it returns false.
template <class Found>
void scan_metadata(std::string_view xml, std::string_view key, std::size_t from, std::size_t to, Found found) {
  // The end is cut off but the start is not, so `from` still counts from the start of `xml`. A tag
  // that runs past `to` has no ">" in the cut text and is not found.
  std::string_view text = xml.substr(0, std::min(to, xml.size()));
  TagFinder tags(text);
  for (std::size_t at = text.find("<metadata", from); at != std::string_view::npos; at = text.find("<metadata", at + 1)) {
    std::optional<std::string_view> found_tag = tags.tag_at(at);
    if (!found_tag) continue;
    std::string_view tag = *found_tag;
    std::optional<AttributeMatch> found_key = find_attribute(tag, "key");
    if (!found_key || found_key->value != key) continue;
    std::optional<AttributeMatch> value = find_attribute(tag, "value");
    // Without a value attribute the match gets an empty view placed just behind the tag, so its
    // data pointer still lies with the text and is not null.
    if (!found(MetadataMatch{tag, value ? value->value : std::string_view(tag.data() + tag.size(), 0)})) return;
  }
}

}  // namespace

std::vector<MetadataMatch> find_metadata(std::string_view xml, std::string_view key, std::size_t from, std::size_t to) {
  std::vector<MetadataMatch> found;
  scan_metadata(xml, key, from, to, [&](const MetadataMatch& match) {
    found.push_back(match);
    return true;
  });
  return found;
}

std::optional<MetadataMatch> first_metadata(std::string_view xml, std::string_view key, std::size_t from,
                                            std::size_t to) {
  std::optional<MetadataMatch> first;
  scan_metadata(xml, key, from, to, [&](const MetadataMatch& match) {
    first = match;
    return false;
  });
  return first;
}

std::vector<ObjectBlock> object_blocks(std::string_view model_settings_xml) {
  std::vector<ObjectBlock> blocks;
  std::string_view text = model_settings_xml;
  TagFinder tags(text);
  text::ForwardFind block_end(text, "</object>");
  text::ForwardFind next_object(text, "<object");
  for (std::size_t at = text.find("<object"); at != std::string_view::npos; at = text.find("<object", at + 1)) {
    std::optional<std::string_view> found_tag = tags.tag_at(at);
    if (!found_tag) continue;
    std::string_view tag = *found_tag;
    const std::size_t close = at + tag.size() - 1;
    // The only attribute must be a numeric id: <object id="3">.
    std::string_view inside = tag.substr(7, tag.size() - 8);
    // The leading space stays in `inside` because find_attribute needs it before the name: <object
    // id="3"> leaves ` id="3"`. This also turns away longer tag names such as "<objects" and
    // self-closing tags, which have no body.
    if (inside.empty() || !is_space(inside.front()) || inside.back() == '/') continue;
    std::optional<AttributeMatch> id = find_attribute(inside, "id");
    if (!id || !all_digits(id->value)) continue;
    // Together with the next test this leaves room for nothing but white space around the id:
    // neither an attribute before it nor one after its closing quote.
    bool only_attribute = inside.find_first_not_of(" \t\r\n") == inside.find("id=") ||
                          inside.find_first_not_of(" \t\r\n") == inside.find("id ");
    if (!only_attribute || inside.substr(id->end).find_first_not_of(" \t\r\n") != std::string_view::npos) continue;
    // A block that is never closed ends where the next object begins (else every later block
    // would hold the rest of the text).
    std::size_t end = std::min({block_end.at_or_after(close), next_object.at_or_after(close), text.size()});
    // `end` is past `close`, because neither search text can begin at the ">", so the length
    // cannot wrap round.
    blocks.push_back({id->value, tag, text.substr(close + 1, end - close - 1)});
  }
  return blocks;
}

std::map<std::string, std::string> object_names(std::string_view model_settings_xml) {
  std::map<std::string, std::string> names;
  // Every name once, then each block takes the first after its tag, even past the block's end, as
  // the slicers' files are read. Blocks come in file order, so one pass over both lists does.
  const std::vector<MetadataMatch> all_names = find_metadata(model_settings_xml, "name");
  auto next_name = all_names.begin();
  for (const ObjectBlock& block : object_blocks(model_settings_xml)) {
    const char* after = block.tag.data() + block.tag.size();
    while (next_name != all_names.end() && next_name->tag.data() < after) ++next_name;
    if (next_name == all_names.end()) break;
    // The name is not used up here. If block 1 has none and block 2 is called "Cube", both ids get
    // "Cube". Assigning through the map lets a later block of the same id win.
    names[std::string(block.id)] = unescape_attribute(next_name->value);
  }
  return names;
}

std::string project_settings_text(const nlohmann::ordered_json& settings, std::string_view written_as) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  std::string text = settings.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The dump's only line breaks are its own (a value's are escaped), so they can all be changed.
  if (written_as.find("\r\n") != std::string_view::npos) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    text = std::move(crlf);
  }
  // The line break is taken from the end of `written_as`, apart from the choice made above for the
  // breaks inside. An empty `written_as` gives LF inside and none at the end.
  if (written_as.ends_with('\n')) text += written_as.ends_with("\r\n") ? "\r\n" : "\n";
  return text;
}

}  // namespace tolvane::project
