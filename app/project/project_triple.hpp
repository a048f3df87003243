// A project as the object operations change it: the entries one load read (never changed here),
// an overlay of entries added, replaced or removed since, and the two texts every operation edits,
// the main model and the model settings.
//
// Entries can be hundreds of megabytes (a big mesh), so a triple never copies the loaded ones,
// and overlay entries are shared between copies of a triple rather than copied: a copy of a
// triple costs its two texts and a few names. The highest object id of each entry is scanned
// once and remembered, so that twenty copies of an object do not rescan the archive twenty times.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zip/entries.hpp"
#include "zip/writer.hpp"

namespace tolvane::project {

// The highest id of an `object` element in an XML text (its opening tag's `id` attribute, digits
// only), or 0. One pass over the text.
std::int64_t highest_object_id(std::string_view xml);

class ProjectTriple {
 public:
  // `base` must outlive the triple and every copy of it.
  ProjectTriple(const zip::ZipEntries& base, std::string model_xml, std::string ms_xml);

  // The main model ("3D/3dmodel.model") and the model settings ("Metadata/model_settings.config").
  // Whatever the entries hold under those two names, these texts are what is written for them.
  std::string model_xml;
  std::string ms_xml;

  // The bytes of entry `name` as the triple now stands (overlay first, then the loaded entries),
  // or null when it has no such entry or it was removed. Valid until the triple is changed.
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Adds entry `name` (last, after every other) or replaces its bytes where it stands.
  void put(std::string name, std::string bytes);
  // Removes entry `name`; nothing happens when there is none.
  void remove(std::string_view name);

  // The entry names in the order a save writes them: the loaded ones that remain, in archive
  // order, then the added ones in the order they were added.
  std::vector<std::string> names() const;
  // The entries to write, in that order, with the two texts in place of their entries. The views
  // point into the triple and the loaded entries: keep both while they are used.
  std::vector<zip::EntryView> entry_views() const;
  // The names of the entries whose bytes differ from the loaded ones (added or replaced), the two
  // texts included when they are not the loaded entries' bytes.
  std::vector<std::string> changed_names() const;

  // The highest id of an `object` element in entry `name` (0 when it holds none, is missing or is
  // not UTF-8). Scanned once per entry bytes; the answer is remembered across copies of the
  // triple. Not for the main model, whose text changes with every operation.
  std::int64_t highest_object_id_in(std::string_view name) const;

 private:
  const zip::ZipEntries* base_;
  // Added or replaced entries, by name, with their bytes shared between copies of the triple.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> overlay_;
  // Entries added (not in `base_`), in the order they were added.
  std::vector<std::string> added_;
  std::set<std::string, std::less<>> removed_;
  // Entry bytes -> their highest object id. Keyed by the bytes' address, which stays put for as
  // long as the loaded entries or the shared overlay bytes live; shared between copies.
  std::shared_ptr<std::map<const std::string*, std::int64_t>> highest_ids_;
  // Keeps every overlay string the cache has a key for alive, so no address is reused.
  std::shared_ptr<std::vector<std::shared_ptr<const std::string>>> cached_bytes_;
};

}  // namespace tolvane::project
