/*
 * Builds an object's triangle mesh from model XML by scanning for tags, without a document tree.
 * shape_of_object gets the list of meshes from components_of, has parse_mesh read each from the
 * model text or from another archive entry, places it and joins the pieces. The helpers hand out
 * views into the caller's text, which must outlive them. Incomplete tags are passed over, but a
 * complete vertex or triangle with an unreadable number throws ProjectError.
 */
#include "project/mesh_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "project/project_text.hpp"
#include "project_error.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {

using geometry::Mesh;
using geometry::Transform12;
using geometry::Vec3;
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The content of the first object element whose opening tag begins <object id="ID", up to the first
// "</object>" after it; nothing when there is none.
std::optional<std::string_view> object_content(std::string_view text, std::string_view id) {
  // The closing quote is part of the search, so id 1 does not match an object with id 12.
  std::string opening = "<object id=\"" + std::string(id) + "\"";
  std::size_t at = text.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t tag_end = text.find('>', at + opening.size());
  if (tag_end == std::string_view::npos) return std::nullopt;
  // An empty view still means the object was found, unlike the empty optional returned above.
  if (text[tag_end - 1] == '/') return std::string_view();  // <object .../> holds nothing
  std::size_t end = text.find("</object>", tag_end);
  // Without a closing tag the rest of the text counts as content.
  if (end == std::string_view::npos) end = text.size();
  return text.substr(tag_end + 1, end - tag_end - 1);
}

// Reads `name="value"` (either quote) at `at`, after optional white space; advances `at`.
std::optional<std::string_view> leading_attribute(std::string_view tag, std::size_t& at, std::string_view name) {
  // Works on a copy of the position, so a failed match leaves `at` where it was. On success `at`
  // lands behind the closing quote: in ` x="1" y="2"` it goes from 0 to 6, ready for y.
  std::size_t i = at;
  if (i >= tag.size() || !is_space(tag[i])) return std::nullopt;
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (tag.compare(i, name.size(), name) != 0) return std::nullopt;
  i += name.size();
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (i >= tag.size() || tag[i] != '=') return std::nullopt;
  ++i;
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
  char quote = tag[i];
  std::size_t close = tag.find(quote, i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  at = close + 1;
  return tag.substr(i + 1, close - i - 1);
}

[[noreturn]] void unreadable(std::string_view object_id, std::string_view what, std::string_view text) {
  // Quotes at most 40 bytes of the bad text, so a damaged file cannot flood the message.
  throw ProjectError("The shape of object " + std::string(object_id) + " holds " + std::string(what) +
                     " that is not a readable number: '" + std::string(text.substr(0, 40)) +
                     "'. Open the project in the slicer and save it again.");
}

double coordinate(std::string_view text, std::string_view object_id) {
  std::optional<double> value = text::plain_number(text);
  if (!value) unreadable(object_id, "a coordinate", text);
  return *value;
}

std::uint32_t index(std::string_view text, std::string_view object_id) {
  std::uint32_t value = 0;
  // Reading into an unsigned type refuses a minus sign, and a number above 4294967295 is an error
  // instead of wrapping round.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) unreadable(object_id, "a corner", text);
  return value;
}

// Whether the element starting at `at` (which holds '<') is called `name`, followed by white space.
bool named(std::string_view content, std::size_t at, std::string_view name) {
  // The white space after the name keeps "<vertices" from passing as a vertex and "<components>"
  // from passing as a component.
  if (content.compare(at + 1, name.size(), name) != 0) return false;
  std::size_t after = at + 1 + name.size();
  return after < content.size() && is_space(content[after]);
}

// A vertex's or triangle's tag at `at`, up to the next '>'. The mesh reader goes on behind the
// whole tag, read or not, so a tag broken by another '<' costs no second look and needs no check.
std::optional<std::string_view> mesh_tag(std::string_view content, std::size_t at, std::string_view name,
                                         text::ForwardFind& tag_end) {
  if (!named(content, at, name)) return std::nullopt;
  std::size_t close = tag_end.at_or_after(at + 1 + name.size());
  if (close == std::string_view::npos) return std::nullopt;
  return content.substr(at, close + 1 - at);
}

// Gives nothing for a wrong count, a number that is not finite or unreadable text; shape_of_object
// then leaves that component's points where they are.
std::optional<Transform12> twelve_numbers(std::string_view text) {
  try {
    std::vector<double> numbers = transform_numbers(text);
    if (numbers.size() != 12) return std::nullopt;
    Transform12 transform;
    for (int i = 0; i < 12; ++i) {
      if (!std::isfinite(numbers[i])) return std::nullopt;
      transform[i] = numbers[i];
    }
    return transform;
  } catch (const NumberError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<Component> components_of(std::string_view model_xml, std::string_view objectid) {
  std::vector<Component> components;
  std::optional<std::string_view> content = object_content(model_xml, objectid);
  if (!content) return components;
  // The object's own mesh goes first; an empty entry name means the mesh is in the same text as
  // the object.
  if (content->find("<mesh") != std::string_view::npos) components.push_back({"", std::string(objectid), std::nullopt});
  TagFinder tags(*content);
  for (std::size_t at = content->find("<component"); at != std::string_view::npos;
       at = content->find("<component", at + 1)) {
    std::optional<std::string_view> tag = named(*content, at, "component") ? tags.tag_at(at) : std::nullopt;
    if (!tag || tag->size() < 2 || (*tag)[tag->size() - 2] != '/') continue;  // only self-closing ones
    auto id = find_attribute(*tag, "objectid");
    // Ids must be plain digits; a component with any other reference is left out.
    if (!id || id->value.empty() || id->value.find_first_not_of("0123456789") != std::string_view::npos) continue;
    Component component{"", std::string(id->value), std::nullopt};
    if (auto path = find_attribute(*tag, "p:path")) {
      std::string_view entry = path->value;
      // The path is written from the archive root with a leading slash, which is dropped to match
      // the entry names: "/3D/a.model" becomes "3D/a.model".
      if (!entry.empty() && entry.front() == '/') entry.remove_prefix(1);
      component.entry = std::string(entry);
    }
    if (auto transform = find_attribute(*tag, "transform")) component.transform = twelve_numbers(transform->value);
    components.push_back(std::move(component));
  }
  return components;
}

Mesh parse_mesh(std::string_view model_text, std::string_view mesh_object_id) {
  Mesh mesh;
  std::optional<std::string_view> found = object_content(model_text, mesh_object_id);
  if (!found) return mesh;
  std::string_view content = *found;
  const char* base = content.data();
  text::ForwardFind tag_end(content, ">");
  std::size_t at = 0;
  while (at < content.size()) {
    // Jumps straight to the next '<', so the text between tags is not examined character by
    // character.
    const void* next = std::memchr(base + at, '<', content.size() - at);
    if (!next) break;
    at = static_cast<std::size_t>(static_cast<const char*>(next) - base);
    char first = at + 1 < content.size() ? content[at + 1] : '\0';
    if (first == 'v') {
      if (auto tag = mesh_tag(content, at, "vertex", tag_end)) {
        // Starts behind "<vertex", which is 7 characters long; the 9 below does the same for
        // "<triangle".
        std::size_t i = 7;
        auto x = leading_attribute(*tag, i, "x");
        auto y = x ? leading_attribute(*tag, i, "y") : std::nullopt;
        auto z = y ? leading_attribute(*tag, i, "z") : std::nullopt;
        // Set only if x, y and z were found in that order, since each lookup depends on the one
        // before; attributes after z are ignored.
        if (z) mesh.vertices.push_back({coordinate(*x, mesh_object_id), coordinate(*y, mesh_object_id),
                                        coordinate(*z, mesh_object_id)});
        at += tag->size();
        continue;
      }
    } else if (first == 't') {
      if (auto tag = mesh_tag(content, at, "triangle", tag_end)) {
        std::size_t i = 9;
        auto v1 = leading_attribute(*tag, i, "v1");
        auto v2 = v1 ? leading_attribute(*tag, i, "v2") : std::nullopt;
        auto v3 = v2 ? leading_attribute(*tag, i, "v3") : std::nullopt;
        if (v3) mesh.triangles.push_back({index(*v1, mesh_object_id), index(*v2, mesh_object_id), index(*v3, mesh_object_id)});
        at += tag->size();
        continue;
      }
    }
    // Steps past a '<' that began nothing of interest; without this the next search would find the
    // same one for ever.
    ++at;
  }
  return mesh;
}

Mesh shape_of_object(std::string_view model_xml, const zip::ZipEntries& entries, std::string_view objectid) {
  Mesh shape;
  for (const Component& component : components_of(model_xml, objectid)) {
    std::string_view text = model_xml;
    if (!component.entry.empty()) {
      const std::string* entry = entries.find(component.entry);
      // A component whose entry is missing or is not valid UTF-8 is left out, and the rest of the
      // object is still built.
      if (!entry || !text::is_valid_utf8(*entry)) continue;
      text = *entry;
    }
    Mesh piece = parse_mesh(text, component.object_id);
    if (piece.empty()) continue;
    // Triangles count vertices within their own piece, so they are shifted by what is already
    // there: after a piece of 8 vertices, corners 0, 1, 2 become 8, 9, 10.
    std::uint32_t offset = static_cast<std::uint32_t>(shape.vertices.size());
    std::uint32_t own = static_cast<std::uint32_t>(piece.vertices.size());
    for (const Vec3& vertex : piece.vertices)
      shape.vertices.push_back(component.transform ? geometry::transform_point(*component.transform, vertex) : vertex);
    for (const auto& triangle : piece.triangles) {
      // Tested before the shift: with 8 vertices of its own, a corner numbered 8 would otherwise
      // land on a vertex of another piece.
      if (triangle[0] >= own || triangle[1] >= own || triangle[2] >= own) continue;
      shape.triangles.push_back({triangle[0] + offset, triangle[1] + offset, triangle[2] + offset});
    }
  }
  // Hands back a fresh mesh, so no leftovers of a shape that counts as empty reach the caller.
  if (shape.empty()) return Mesh{};
  return shape;
}

}  // namespace tolvane::project
