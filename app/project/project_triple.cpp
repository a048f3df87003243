/*
 * Keeps edits in layers above the loaded entries: a lookup tries the overlay, then the removed
 * names, then the base, and the base itself is never written. put and remove keep the layers in
 * step: a name in added_ is absent from the base and has its bytes in the overlay, while a name in
 * removed_ is a base entry without overlay bytes. The listing methods rely on this when they walk
 * the base first and added_ after it. Object id scans are cached by the address of the scanned
 * bytes.
 */
#include "project/project_triple.hpp"

#include <algorithm>
#include <charconv>

#include "project/project_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

}  // namespace

std::int64_t highest_object_id(std::string_view xml) {
  std::int64_t highest = 0;
  TagFinder tags(xml);
  // The step of 7 is the length of "<object", so the search moves on even when a match is skipped.
  for (std::size_t at = xml.find("<object"); at != std::string_view::npos; at = xml.find("<object", at + 7)) {
    const std::size_t after = at + 7;
    if (after < xml.size() && is_word_char(xml[after])) continue;  // <objects>, <object_x>
    std::optional<std::string_view> tag = tags.tag_at(at);
    if (!tag) continue;
    std::optional<AttributeMatch> id = find_attribute(*tag, "id");
    if (!id || id->value.empty()) continue;
    std::int64_t value = 0;
    const char* end = id->value.data() + id->value.size();
    auto [stop, error] = std::from_chars(id->value.data(), end, value);
    // The whole value must be a non-negative number that fits 64 bits: "12" counts, while "12a",
    // "-3" or an overflowing number is skipped and the scan goes on.
    if (error != std::errc() || stop != end || value < 0) continue;
    highest = std::max(highest, value);
  }
  return highest;
}

ProjectTriple::ProjectTriple(const zip::ZipEntries& base, std::string model, std::string ms)
    : model_xml(std::move(model)),
      ms_xml(std::move(ms)),
      base_(&base),
      highest_ids_(std::make_shared<std::map<const std::string*, std::int64_t>>()),
      cached_bytes_(std::make_shared<std::vector<std::shared_ptr<const std::string>>>()) {}

const std::string* ProjectTriple::find(std::string_view name) const {
  if (auto replaced = overlay_.find(name); replaced != overlay_.end()) return replaced->second.get();
  if (removed_.find(name) != removed_.end()) return nullptr;
  return base_->find(name);
}

void ProjectTriple::put(std::string name, std::string bytes) {
  removed_.erase(name);
  // A base entry that was removed and is put again counts as known, so it returns to its archive
  // position instead of joining added_.
  const bool known = overlay_.contains(name) || base_->contains(name);
  if (!known) added_.push_back(name);
  // A new string is made rather than the old one overwritten, because copies of the triple may
  // share the old bytes and the id cache is keyed by their address.
  overlay_[std::move(name)] = std::make_shared<const std::string>(std::move(bytes));
}

void ProjectTriple::remove(std::string_view name) {
  if (auto replaced = overlay_.find(name); replaced != overlay_.end()) overlay_.erase(replaced);
  if (auto added = std::find(added_.begin(), added_.end(), name); added != added_.end()) {
    added_.erase(added);
    return;
  }
  if (base_->contains(name)) removed_.emplace(name);
}

std::vector<std::string> ProjectTriple::names() const {
  std::vector<std::string> names;
  names.reserve(base_->size() + added_.size());
  for (const auto& entry : *base_)
    if (!removed_.contains(entry.name)) names.push_back(entry.name);
  names.insert(names.end(), added_.begin(), added_.end());
  return names;
}

std::vector<zip::EntryView> ProjectTriple::entry_views() const {
  std::vector<zip::EntryView> views;
  views.reserve(base_->size() + added_.size());
  auto bytes_of = [&](std::string_view name) -> std::string_view {
    if (name == MODEL_ENTRY) return model_xml;
    if (name == MODEL_SETTINGS_ENTRY) return ms_xml;
    // find cannot give null here: the names are base entries not in removed_, or added ones, whose
    // bytes are in the overlay.
    return *find(name);
  };
  for (const auto& entry : *base_)
    if (!removed_.contains(entry.name)) views.push_back({entry.name, bytes_of(entry.name)});
  for (const std::string& name : added_) views.push_back({name, bytes_of(name)});
  return views;
}

std::vector<std::string> ProjectTriple::changed_names() const {
  std::vector<std::string> changed;
  for (const std::string& name : names()) {
    const std::string* loaded = base_->find(name);
    if (name == MODEL_ENTRY || name == MODEL_SETTINGS_ENTRY) {
      std::string_view text = name == MODEL_ENTRY ? std::string_view(model_xml) : std::string_view(ms_xml);
      // The two texts are edited outside the overlay, so only comparing their content shows a
      // change.
      if (!loaded || *loaded != text) changed.push_back(name);
    } else if (overlay_.contains(name)) {
      changed.push_back(name);
    }
  }
  return changed;
}

std::int64_t ProjectTriple::highest_object_id_in(std::string_view name) const {
  const std::string* bytes = find(name);
  if (!bytes) return 0;
  if (auto known = highest_ids_->find(bytes); known != highest_ids_->end()) return known->second;
  const std::int64_t highest = text::is_valid_utf8(*bytes) ? highest_object_id(*bytes) : 0;
  // Base bytes need no such hold. An overlay string freed by a later put could have its address
  // reused, and the new bytes would then get the old answer.
  if (auto replaced = overlay_.find(name); replaced != overlay_.end()) cached_bytes_->push_back(replaced->second);
  highest_ids_->emplace(bytes, highest);
  return highest;
}

}  // namespace tolvane::project
