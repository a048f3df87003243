// The text-level pieces every writer of Bambu-format project files shares: the names of the
// entries it edits, the build-item pattern through which placements are found and rewritten, the
// number format of transforms, the object-name lookup, and the project-settings text format.
//
// Project files are never modelled as document trees: entries are changed by targeted text edits
// and everything else goes back byte for byte.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/forward_find.hpp"

namespace tolvane::project {

inline constexpr std::string_view MODEL_ENTRY = "3D/3dmodel.model";
inline constexpr std::string_view MODEL_SETTINGS_ENTRY = "Metadata/model_settings.config";
inline constexpr std::string_view PROJECT_SETTINGS_ENTRY = "Metadata/project_settings.config";

// A sliced file holds each plate's G-code as "Metadata/plate_<N>.gcode".
// The digits of such an entry's name, or empty when `name` is not one.
std::string_view plate_gcode_digits(std::string_view name);
bool is_plate_gcode(std::string_view name);
// The entry name of plate `digits`.
std::string plate_gcode_entry(std::string_view digits);

// One build item as find_item_tags recognises it: an opening tag that begins "<item" followed by a
// non-word character and holds, with no ">" in between, an attribute objectid whose quoted value
// is one or more digits and, after it in the same tag, an attribute transform whose quoted value
// is not empty. An item whose transform comes before its objectid, or that has none, is not one.
struct ItemMatch {
  std::string_view object_id;  // the digits
  std::string_view transform;  // the attribute's text
  std::string_view whole;      // the tag from "<item" to its ">"
};

// Every recognised build item of the model text, in file order; the matches never overlap and
// their views point into `model_xml`. A straight scan rather than a regular expression: model
// texts reach 1.7 GB.
std::vector<ItemMatch> find_item_tags(std::string_view model_xml);

// Thrown when a transform holds something that is not a decimal number.
class NumberError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The numbers of a transform text, split on white space (every number it holds, whatever their
// count). Throws NumberError.
std::vector<double> transform_numbers(std::string_view transform);

// One (object id, transform numbers) pair per recognised build item, in file order.
std::vector<std::pair<std::string, std::vector<double>>> find_items(std::string_view model_xml);

// The value with six decimals in fixed-point notation, trailing zeros and then a trailing point
// removed, "" becoming "0": 165.0 -> "165", 0.70710678 -> "0.707107", -1e-7 -> "-0". Throws
// std::invalid_argument for NaN and infinities, which must never reach a file.
std::string fmt_num(double value);

// The model text with the transform of every recognised item of `object_id` that has at least
// twelve numbers replaced by `change(old numbers)`, each written with fmt_num and joined with
// single spaces. Everything else stays byte for byte.
template <class Change>
std::string rewrite_item_transforms(std::string_view model_xml, std::string_view object_id, Change change);

// Object id -> object name from the model settings text: for every opening tag of an object
// element whose only attribute is a numeric id, the first metadata element with key "name" after
// it gives the name, its entities resolved. A later block of the same id wins.
std::map<std::string, std::string> object_names(std::string_view model_settings_xml);

// ---- small text scanners over XML tags, shared by the editors of model settings ----

// The tags of a text, one at a time in file order, each read once. A tag runs from its '<' to the
// first '>' after it; one that meets another '<' first is broken (no '<' may stand inside a tag),
// so a run of tags that are never closed costs one pass over the text, not one per tag.
class TagFinder {
 public:
  explicit TagFinder(std::string_view text) : text_(text), tag_end_(text, ">"), next_open_(text, "<") {}

  // The tag whose '<' is at `at`; nothing when it is broken or the text ends before its '>'. The
  // `at` of successive calls must not decrease.
  std::optional<std::string_view> tag_at(std::size_t at) {
    const std::size_t close = tag_end_.at_or_after(at + 1);
    if (close == std::string_view::npos || next_open_.at_or_after(at + 1) < close) return std::nullopt;
    return text_.substr(at, close + 1 - at);
  }

 private:
  std::string_view text_;
  text::ForwardFind tag_end_;
  text::ForwardFind next_open_;
};

// The value of the first attribute called `name` in `tag` at or after `from` (a whole attribute
// name, "=" with optional spaces, a single- or double-quoted value, the raw text between the
// quotes), and the offset just past its closing quote.
struct AttributeMatch {
  std::string_view value;
  std::size_t end = 0;
};
std::optional<AttributeMatch> find_attribute(std::string_view tag, std::string_view name, std::size_t from = 0);

// Attribute text with the references a quoted value may hold resolved (&amp; &lt; &gt; &quot; &apos;
// and character references such as &#39; or &#x27;).
std::string unescape_attribute(std::string_view value);
// Text made safe inside a double-quoted attribute value.
std::string escape_attribute(std::string_view text);

// A <metadata .../> element of the given key: its whole tag and its value attribute's raw text.
struct MetadataMatch {
  std::string_view tag;
  std::string_view value;
};
// Every metadata element whose key attribute is `key`, in file order, within xml[from, to).
std::vector<MetadataMatch> find_metadata(std::string_view xml, std::string_view key, std::size_t from = 0,
                                         std::size_t to = std::string_view::npos);
// The first of them, or nothing.
std::optional<MetadataMatch> first_metadata(std::string_view xml, std::string_view key, std::size_t from = 0,
                                            std::size_t to = std::string_view::npos);

// An object block of the model settings: an opening <object> tag whose only attribute is a
// numeric id, and its body up to the first "</object>" after it (or the end of the text).
struct ObjectBlock {
  std::string_view id;
  std::string_view tag;
  std::string_view body;
};
std::vector<ObjectBlock> object_blocks(std::string_view model_settings_xml);

// The project settings as the slicer writes them: four-space indent, one member per line, ": "
// between key and value, keys in read order, lists one item per line, UTF-8 unescaped; with the
// line breaks of `written_as`, the text being replaced (CR LF when it has them, else LF), and a
// line break at the end only when it ends with one.
std::string project_settings_text(const nlohmann::ordered_json& settings, std::string_view written_as = {});

// ---- implementation of the template ----

std::string join_transform(const std::vector<double>& numbers);

template <class Change>
std::string rewrite_item_transforms(std::string_view model_xml, std::string_view object_id, Change change) {
  std::string result;
  result.reserve(model_xml.size() + 256);
  std::size_t copied = 0;
  for (const ItemMatch& item : find_item_tags(model_xml)) {
    if (item.object_id != object_id) continue;
    std::vector<double> numbers = transform_numbers(item.transform);
    if (numbers.size() < 12) continue;
    std::size_t at = static_cast<std::size_t>(item.transform.data() - model_xml.data());
    result.append(model_xml.substr(copied, at - copied));
    result += join_transform(change(numbers));
    copied = at + item.transform.size();
  }
  result.append(model_xml.substr(copied));
  return result;
}

}  // namespace tolvane::project
