#include "project/project_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tolvane::project {
namespace {

bool is_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Within `tag` from `from`: the value of the first attribute called `name` (a whole attribute
// name, "=" with optional spaces, a double- or single-quoted value), and where the value ends.
struct Attribute {
  std::string_view value;
  std::size_t end = 0;
};

std::optional<Attribute> attribute(std::string_view tag, std::string_view name, std::size_t from) {
  for (std::size_t at = tag.find(name, from); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !is_space(tag[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    char quote = tag[i];
    std::size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return Attribute{tag.substr(i + 1, close - i - 1), close + 1};
  }
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Resolves the references a double-quoted attribute value may hold.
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
    }
    if (!replaced) text += value[i++];
  }
  return text;
}

}  // namespace

std::vector<ItemMatch> ItemPattern::find_all(std::string_view model_xml) const {
  std::vector<ItemMatch> items;
  for (std::size_t at = model_xml.find("<item"); at != std::string_view::npos; at = model_xml.find("<item", at + 1)) {
    std::size_t after = at + 5;
    if (after >= model_xml.size() || is_word(model_xml[after])) continue;
    std::size_t close = model_xml.find('>', after);
    if (close == std::string_view::npos) break;
    std::string_view tag = model_xml.substr(at, close + 1 - at);
    std::optional<Attribute> id;
    // The first objectid holding digits, then a non-empty transform after it.
    for (std::size_t from = 0; (id = attribute(tag, "objectid", from)) && !all_digits(id->value); from = id->end) {
    }
    if (!id) continue;
    std::optional<Attribute> transform = attribute(tag, "transform", id->end);
    if (!transform || transform->value.empty()) continue;
    items.push_back({id->value, transform->value, tag});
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
    if (start == i) break;
    std::string_view word = transform.substr(start, i - start);
    std::string_view digits = word.front() == '+' ? word.substr(1) : word;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
      throw NumberError("could not convert string to float: '" + std::string(word) + "'");
    numbers.push_back(value);
  }
  return numbers;
}

std::vector<std::pair<std::string, std::vector<double>>> find_items(std::string_view model_xml) {
  std::vector<std::pair<std::string, std::vector<double>>> items;
  for (const ItemMatch& item : ITEM_RE.find_all(model_xml))
    items.emplace_back(std::string(item.object_id), transform_numbers(item.transform));
  return items;
}

std::string fmt_num(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a transform number must be finite");
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  std::string text(buffer);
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

std::map<std::string, std::string> object_names(std::string_view model_settings_xml) {
  std::map<std::string, std::string> names;
  std::string_view text = model_settings_xml;
  for (std::size_t at = text.find("<object"); at != std::string_view::npos; at = text.find("<object", at + 1)) {
    std::size_t close = text.find('>', at);
    if (close == std::string_view::npos) break;
    std::string_view tag = text.substr(at, close + 1 - at);
    // The only attribute must be a numeric id: <object id="3">.
    std::string_view inside = tag.substr(7, tag.size() - 8);
    if (!inside.empty() && inside.back() == '/') continue;
    std::optional<Attribute> id = attribute(inside, "id", 0);
    if (!id || !all_digits(id->value)) continue;
    std::string_view rest = inside.substr(id->end);
    bool only_attribute = inside.find_first_not_of(" \t\r\n") == inside.find("id") &&
                          rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!only_attribute) continue;
    // The first metadata element with key "name" after the tag.
    for (std::size_t meta = text.find("<metadata", close); meta != std::string_view::npos;
         meta = text.find("<metadata", meta + 1)) {
      std::size_t meta_close = text.find('>', meta);
      if (meta_close == std::string_view::npos) break;
      std::string_view meta_tag = text.substr(meta, meta_close + 1 - meta);
      std::optional<Attribute> key = attribute(meta_tag, "key", 0);
      if (!key || key->value != "name") continue;
      std::optional<Attribute> value = attribute(meta_tag, "value", 0);
      if (value) names[std::string(id->value)] = unescape_attribute(value->value);
      break;
    }
  }
  return names;
}

std::string project_settings_text(const nlohmann::ordered_json& settings) {
  return settings.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tolvane::project
