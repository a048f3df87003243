// Whether the references between a project's texts and entries still resolve. The slicer refuses a
// file whose item, component or assemble line names something that is gone, so a save checks this
// before it writes anything.
#include <set>

#include "project/object_ops.hpp"
#include "project/project_text.hpp"
#include "text/fast_find.hpp"

namespace tolvane::project {
namespace {

// Each tag `<name ...>` of the text (the name ending there), in file order.
template <class Found>
void each_tag(std::string_view text, std::string_view name, Found found) {
  TagFinder tags(text);
  const std::string open = "<" + std::string(name);
  for (std::size_t at = text::fast_find(text, open); at != std::string_view::npos;
       at = text::fast_find(text, open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after < text.size() && text[after] != ' ' && text[after] != '\t' && text[after] != '\n' && text[after] != '\r' &&
        text[after] != '/' && text[after] != '>')
      continue;
    if (std::optional<std::string_view> tag = tags.tag_at(at)) found(*tag);
  }
}

std::string value_of(std::string_view tag, std::string_view attribute) {
  std::optional<AttributeMatch> found = find_attribute(tag, attribute);
  return found ? unescape_attribute(found->value) : std::string();
}

}  // namespace

std::vector<std::string> dangling_references(const ProjectTriple& triple) {
  std::vector<std::string> problems;
  std::set<std::string, std::less<>> objects;
  each_tag(triple.model_xml, "object", [&](std::string_view tag) { objects.insert(value_of(tag, "id")); });
  auto named = [&](const std::string& id) { return objects.contains(id); };

  each_tag(triple.model_xml, "item", [&](std::string_view tag) {
    const std::string id = value_of(tag, "objectid");
    if (!named(id)) problems.push_back("a build item names object " + id + ", which the model does not hold");
  });
  each_tag(triple.model_xml, "component", [&](std::string_view tag) {
    std::string path = value_of(tag, "p:path");
    if (path.empty()) {
      const std::string id = value_of(tag, "objectid");
      if (!named(id)) problems.push_back("a component names object " + id + ", which the model does not hold");
      return;
    }
    if (path.starts_with('/')) path.erase(0, 1);
    if (!triple.contains(path)) problems.push_back("a component names the mesh file " + path + ", which is missing");
  });
  for (const MetadataMatch& record : find_metadata(triple.ms_xml, "object_id")) {
    const std::string id = unescape_attribute(record.value);
    if (!named(id)) problems.push_back("a plate names object " + id + ", which the model does not hold");
  }
  each_tag(triple.ms_xml, "assemble_item", [&](std::string_view tag) {
    const std::string id = value_of(tag, "object_id");
    if (!named(id)) problems.push_back("an assemble line names object " + id + ", which the model does not hold");
  });
  return problems;
}

}  // namespace tolvane::project
