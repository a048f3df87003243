// The entry map of a ZIP archive: named byte strings in the order of the archive's directory.
//
// Names are kept exactly as stored (backslashes, case and all); the writer alone normalises them.
// Appending a new entry puts it last; replacing an entry's bytes keeps its place. Entries can be
// gigabytes (a big mesh), so bytes move in and out rather than being copied.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::zip {

class ZipEntries {
 public:
  struct Entry {
    std::string name;
    std::string bytes;
  };
  using const_iterator = std::vector<Entry>::const_iterator;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  // The entry at `position` in archive order.
  const Entry& operator[](std::size_t position) const { return entries_[position]; }

  bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }
  // The bytes of `name`, or null when there is no such entry. The pointer stays valid until the
  // map is changed by insert, set or erase.
  const std::string* find(std::string_view name) const;
  std::string* find(std::string_view name);
  // The bytes of `name`; throws std::out_of_range when there is no such entry.
  const std::string& at(std::string_view name) const;
  // The names in archive order.
  std::vector<std::string> names() const;

  // Appends `name` last and returns true; returns false and changes nothing (`bytes` is then left
  // as it was) when the name is already present.
  bool insert(std::string name, std::string&& bytes);
  // Replaces the bytes of `name` where it stands, or appends it last when it is new.
  void set(std::string name, std::string bytes);
  // Removes `name`; the others keep their order. Returns whether it was present.
  bool erase(std::string_view name);
  // Drops every entry.
  void clear();
  // Room for `count` entries, when their number is known before they arrive.
  void reserve(std::size_t count);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::vector<Entry> entries_;
  // Name to position in `entries_`.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace tolvane::zip
