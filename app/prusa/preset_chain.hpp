// How a bundle preset's values come together: each parent named in `inherits` (split at ";",
// trimmed, empty parts left out) is resolved the same way and merged in the order named, a later
// parent winning, then the preset's own values go over them all.
//
// A bundle is outside input: a chain that loops, goes deeper than MAX_INHERITANCE_DEPTH or names
// a missing parent is refused with a sentence for the user, and so is one that would take too long
// to go through (presets that name the same parents many times over, many levels deep).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prusa/ini_text.hpp"

namespace tolvane::prusa {

// A chain of parents deeper than this is refused.
inline constexpr int MAX_INHERITANCE_DEPTH = 20;

// Hands `visit` the sections of the chain of (kind, name) in merge order: each parent's own chain,
// parents in the order named, then the section itself. A section reached twice (two parents that
// share one) is visited twice. Throws project::ProfileError.
void walk_chain(const IniText& ini, std::string_view kind, std::string_view name,
                const std::function<void(const IniSection&)>& visit);

// Calls `each` with every trimmed, non-empty part of `list` split at ";".
void for_each_listed(std::string_view list, const std::function<void(std::string_view)>& each);

// The three values the printer list is narrowed by, as their chain sets them, trimmed; empty when
// unset.
struct PrinterFacts {
  std::string_view technology;
  std::string_view model;
  std::string_view variant;
};

// The facts of printer presets, for listing many at once. Each section is worked out once per
// depth it is reached at, so listing costs no more than a few passes over the bundle whatever its
// presets name. A printer gets nothing exactly when resolving it would fail: a loop or a missing
// parent below a section fails it from every chain, and a depth fails it from every chain that
// reaches it at that depth.
class PrinterFactsFinder {
 public:
  explicit PrinterFactsFinder(const IniText& ini) : ini_(ini) {}
  std::optional<PrinterFacts> facts_of(std::string_view name);

 private:
  struct Found {
    std::optional<std::string_view> technology, model, variant;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<const IniSection*, int>& key) const noexcept;
  };
  std::optional<Found> found_at(std::string_view name, int depth);

  const IniText& ini_;
  std::vector<std::string_view> chain_;
  std::unordered_map<std::pair<const IniSection*, int>, std::optional<Found>, KeyHash> known_;
};

}  // namespace tolvane::prusa
