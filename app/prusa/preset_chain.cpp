/*
 * Resolves the inheritance of bundle presets by two routes that refuse the same loops, depths and
 * missing parents. walk_chain goes depth first and hands each section to the visitor after its
 * parents, throwing when a chain is refused or costs too much work. PrinterFactsFinder follows the
 * same parents but carries three values, remembers each result by section and depth, and answers
 * nullopt where the walk would refuse the chain. Both keep the names being resolved in chain_ and
 * split parent lists with for_each_listed.
 */
#include "prusa/preset_chain.hpp"

#include <algorithm>
#include <string>

#include "project/preset_library.hpp"

namespace tolvane::prusa {
namespace {

// Sections, parents and values one resolution may go through. A real chain goes through a few
// hundred; presets that each name the same parents many times over, many levels deep, would
// otherwise keep a resolution busy for hours.
constexpr std::size_t MAX_INHERITANCE_WORK = 1'000'000;

constexpr std::string_view SPACE = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  // The + 1 keeps the last character: for "  ab " first is 2, the last non-space is 3, and the
  // length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

[[noreturn]] void refuse_loop(std::string_view name) {
  throw project::ProfileError("The preset " + std::string(name) + " inherits in a loop or too deeply.");
}

[[noreturn]] void refuse_missing(std::string_view kind, std::string_view name) {
  throw project::ProfileError("No " + std::string(kind) + " preset named " + std::string(name) +
                              " exists in PrusaSlicer's library.");
}

class ChainWalk {
 public:
  ChainWalk(const IniText& ini, std::string_view kind, const std::function<void(const IniSection&)>& visit)
      : ini_(ini), kind_(kind), visit_(visit) {}

  void walk(std::string_view name) {
    // chain_ holds just the presets whose parents are being walked, so a parent shared by two
    // branches is no loop. The preset asked for is tested at size 0, so 20 levels of parents pass
    // and the 21st is refused.
    if (chain_.size() > MAX_INHERITANCE_DEPTH || std::find(chain_.begin(), chain_.end(), name) != chain_.end())
      refuse_loop(name);
    const IniSection* section = ini_.find(kind_, name);
    if (!section) refuse_missing(kind_, name);
    // Charged before the section is entered, so a wide tree of repeated parents stops here even
    // though no single chain is too deep.
    spend(1 + section->entries.size(), name);
    chain_.push_back(name);
    if (std::optional<std::string_view> parents = section->value("inherits")) {
      for_each_listed(*parents, [&](std::string_view parent) {
        spend(1, name);
        walk(parent);
      });
    }
    chain_.pop_back();
    // Comes after the parents' own visits, so a visitor that lets later values overwrite earlier
    // ones ends with the preset's own.
    visit_(*section);
  }

 private:
  void spend(std::size_t work, std::string_view name) {
    work_ += work;
    if (work_ > MAX_INHERITANCE_WORK)
      throw project::ProfileError("The preset " + std::string(chain_.empty() ? name : chain_.front()) +
                                  " inherits from too many presets to be read.");
  }

  const IniText& ini_;
  std::string_view kind_;
  const std::function<void(const IniSection&)>& visit_;
  std::vector<std::string_view> chain_;
  std::size_t work_ = 0;
};

}  // namespace

void walk_chain(const IniText& ini, std::string_view kind, std::string_view name,
                const std::function<void(const IniSection&)>& visit) {
  ChainWalk(ini, kind, visit).walk(name);
}

void for_each_listed(std::string_view list, const std::function<void(std::string_view)>& each) {
  while (!list.empty()) {
    std::size_t semicolon = list.find(';');
    std::string_view part = trimmed(list.substr(0, semicolon));
    list.remove_prefix(semicolon == std::string_view::npos ? list.size() : semicolon + 1);
    if (!part.empty()) each(part);
  }
}

std::size_t PrinterFactsFinder::KeyHash::operator()(const std::pair<const IniSection*, int>& key) const noexcept {
  return std::hash<const IniSection*>()(key.first) * 31 + static_cast<std::size_t>(key.second);
}

std::optional<PrinterFacts> PrinterFactsFinder::facts_of(std::string_view name) {
  std::optional<Found> found = found_at(name, 0);
  if (!found) return std::nullopt;
  return PrinterFacts{trimmed(found->technology.value_or(std::string_view())),
                      trimmed(found->model.value_or(std::string_view())),
                      trimmed(found->variant.value_or(std::string_view()))};
}

std::optional<PrinterFactsFinder::Found> PrinterFactsFinder::found_at(std::string_view name, int depth) {
  // The same refusals as ChainWalk's, at the same places.
  if (depth > MAX_INHERITANCE_DEPTH || std::find(chain_.begin(), chain_.end(), name) != chain_.end())
    return std::nullopt;
  const IniSection* section = ini_.find("printer", name);
  if (!section) return std::nullopt;
  if (auto known = known_.find({section, depth}); known != known_.end()) return known->second;

  chain_.push_back(name);
  std::optional<Found> found = Found{};
  if (std::optional<std::string_view> parents = section->value("inherits")) {
    for_each_listed(*parents, [&](std::string_view parent) {
      // for_each_listed cannot be stopped early, so the parents left after a failure are skipped
      // here.
      if (!found) return;
      std::optional<Found> inherited = found_at(parent, depth + 1);
      if (!inherited) {
        found.reset();
        return;
      }
      // Copies just the fields the parent's chain sets; a later parent silent on the model must
      // not erase an earlier parent's model.
      for (auto field : {&Found::technology, &Found::model, &Found::variant})
        if ((*inherited).*field) (*found).*field = (*inherited).*field;
    });
  }
  chain_.pop_back();
  if (found) {
    for (const IniEntry& entry : section->entries) {
      if (entry.key == "printer_technology")
        found->technology = entry.value;
      else if (entry.key == "printer_model")
        found->model = entry.value;
      else if (entry.key == "printer_variant")
        found->variant = entry.value;
    }
  }
  // Failures are stored too, so a broken parent named by many printers is worked out once per
  // depth.
  known_.emplace(std::pair{section, depth}, found);
  return found;
}

}  // namespace tolvane::prusa
