/*
 * Turns a page's markup into the body a browser would post for one of its forms. posted_form cuts
 * out the form's text, walks it tag by tag and gathers names and values in page order, then joins
 * them urlencoded. The helpers search the raw text and undo the escaping only after a value is cut
 * out, so an escaped quote or angle bracket cannot end it early.
 */
#include "support/browser_form.hpp"

#include <utility>
#include <vector>

#include "web/url_encoding.hpp"

namespace tolvane::testing {
namespace {

// The character references esc() writes, and the numeric ones.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // For "&#x27;" the entity is "#x27", and base 16 gives 39, the apostrophe; "&#39;" gives the
    // same in base 10. The "#x" test has to come before the "#" one, or stoi would be handed "x27"
    // and throw.
    std::size_t end = text.find(';', i);
    std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity.starts_with("#x")) out += static_cast<char>(std::stoi(std::string(entity.substr(2)), nullptr, 16));
    else if (entity.starts_with("#")) out += static_cast<char>(std::stoi(std::string(entity.substr(1))));
    else out += std::string(text.substr(i, end - i + 1));
    // Left on the semicolon, which the loop's own step then passes.
    i = end;
  }
  return out;
}

// The value of attribute `name` of the tag (double quotes only, as Tolvane writes them).
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // The leading space keeps longer names from matching: a search for name passes over
  // data-name="a".
  const std::string key = " " + std::string(name) + "=\"";
  std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  return unescaped(tag.substr(at, tag.find('"', at) - at));
}

bool has_attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name);
  for (std::size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
    // The name has to end here, so that a longer word starting with it does not count. A tag that
    // stops right after the name is treated as closed.
    char after = at + key.size() < tag.size() ? tag[at + key.size()] : '>';
    if (after == ' ' || after == '>' || after == '=') return true;
  }
  return false;
}

// Line breaks as a browser submits them: CR LF.
std::string crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> posted_form(std::string_view page, std::string_view action) {
  const std::string opening = "action=\"" + std::string(action) + "\"";
  std::size_t start = page.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  // Without a closing tag the count is far too large, and substr stops at the end of the page.
  std::string_view form = page.substr(start, page.find("</form>", start) - start);
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::size_t at = form.find('<'); at != std::string_view::npos; at = form.find('<', at + 1)) {
    std::string_view tag = form.substr(at, form.find('>', at) - at + 1);
    std::optional<std::string> name = attribute(tag, "name");
    if (tag.starts_with("<input ") && name) {
      std::string type = attribute(tag, "type").value_or("text");
      // An unticked checkbox posts nothing at all, not an empty value.
      if (type == "checkbox" && !has_attribute(tag, "checked")) continue;
      if (type == "submit") continue;
      // A one-line field holds no line break: the browser strips CR and LF from its value.
      std::string value = attribute(tag, "value").value_or(type == "checkbox" ? "on" : "");
      if (type != "hidden") std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
      fields.emplace_back(*name, value);
    } else if (tag.starts_with("<textarea ") && name) {
      std::size_t content = at + tag.size();
      std::string_view text = form.substr(content, form.find("</textarea>", content) - content);
      // Just one break goes: "\n\nabc" keeps its second one and becomes "\r\nabc".
      if (text.starts_with("\r\n")) text.remove_prefix(2);
      else if (text.starts_with("\n")) text.remove_prefix(1);
      fields.emplace_back(*name, crlf(unescaped(text)));
    } else if (tag.starts_with("<select ") && name) {
      std::string_view options = form.substr(at, form.find("</select>", at) - at);
      std::optional<std::string> first, selected;
      for (std::size_t o = options.find("<option "); o != std::string_view::npos; o = options.find("<option ", o + 1)) {
        std::string_view option = options.substr(o, options.find('>', o) - o + 1);
        std::optional<std::string> value = attribute(option, "value");
        if (!first) first = value;
        if (has_attribute(option, "selected") && !selected) selected = value;
      }
      // Tested for presence, not for emptiness: an option with value="" still posts its name. A
      // select in which no option has a value attribute posts nothing.
      if (std::optional<std::string> value = selected ? selected : first) fields.emplace_back(*name, *value);
    }
  }
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + web::urlquote(name) + "=" + web::urlquote(value);
  return body;
}

}  // namespace tolvane::testing
