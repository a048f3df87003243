// Compile-time helpers that turn a settings catalog's constant tables into its derived data: the
// sorted, repeat-free key lists a KeySet views, and the by-key index that curated_entry searches.
// Each format's catalog holds only its own tables and builds the rest with these, so the derived
// data is fixed at compile time, runs nothing before main and needs no lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "project/settings_catalog.hpp"

namespace tolvane::project::catalog_tables {

// How many different keys `keys` holds: the size to give sorted_unique.
template <std::size_t N>
constexpr std::size_t count_unique(std::array<std::string_view, N> keys) {
  std::sort(keys.begin(), keys.end());
  return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// The first M keys of the sorted, repeat-free `keys`; M is what count_unique answered.
template <std::size_t M, std::size_t N>
constexpr std::array<std::string_view, M> sorted_unique(std::array<std::string_view, N> keys) {
  std::sort(keys.begin(), keys.end());
  auto end = std::unique(keys.begin(), keys.end());
  std::array<std::string_view, M> out{};
  std::copy(keys.begin(), end, out.begin());
  return out;
}

using EntryTables = std::span<const std::span<const CatalogEntry>>;

// The number of entries of all `tables`: the size to give entry_index.
constexpr std::size_t entry_count(EntryTables tables) {
  std::size_t n = 0;
  for (auto table : tables) n += table.size();
  return n;
}

// The number of checkbox entries of all `tables`.
constexpr std::size_t checkbox_count(EntryTables tables) {
  std::size_t n = 0;
  for (auto table : tables) {
    for (const CatalogEntry& e : table) n += e.control == Control::checkbox ? 1 : 0;
  }
  return n;
}

// The entries of all `tables` ordered by key, for find_entry; N is entry_count(tables).
template <std::size_t N>
constexpr std::array<const CatalogEntry*, N> entry_index(EntryTables tables) {
  std::array<const CatalogEntry*, N> index{};
  std::size_t i = 0;
  for (auto table : tables) {
    for (const CatalogEntry& e : table) index[i++] = &e;
  }
  std::sort(index.begin(), index.end(),
            [](const CatalogEntry* a, const CatalogEntry* b) { return a->key < b->key; });
  return index;
}

// Whether two entries of an index share a key, which would leave one of them unreachable.
constexpr bool has_repeated_key(std::span<const CatalogEntry* const> index) {
  return std::adjacent_find(index.begin(), index.end(), [](const CatalogEntry* a, const CatalogEntry* b) {
           return a->key == b->key;
         }) != index.end();
}

// Whether drop-downs, and only they, have choices: a drop-down without any could not keep a value,
// and choices on another control would never be shown.
constexpr bool options_only_on_selects(EntryTables tables) {
  return std::all_of(tables.begin(), tables.end(), [](auto table) {
    return std::all_of(table.begin(), table.end(), [](const CatalogEntry& e) {
      return (e.control == Control::select) == !e.options.empty();
    });
  });
}

// The entry for `key` in an index made by entry_index, or nullptr.
inline const CatalogEntry* find_entry(std::span<const CatalogEntry* const> index, std::string_view key) {
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const CatalogEntry* entry, std::string_view wanted) { return entry->key < wanted; });
  return it != index.end() && (*it)->key == key ? *it : nullptr;
}

}  // namespace tolvane::project::catalog_tables
