// A slicer's settings catalog: the program's plain-language knowledge about the settings of one
// project format. It holds the curated tabs (a friendly label, a one-line help text, a unit and the
// right control for the settings people change most), the filament and flushing page data, and the
// rules that choose a safe control and a topic tab for every other key a project holds.
//
// Each project format has one catalog (BambuCatalog for the Bambu format); the pages only ever
// speak to this interface, through the catalog of the open project's own slicer, so they render
// any format's project without knowing which slicer it is.
//
// A catalog is plain, immutable data plus four lookups; it never reads a project itself, and a
// curated entry is only shown when the open project holds its key. All views it hands out point
// into static tables and stay valid for the life of the program. Every member is safe to call
// from any thread.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

namespace tolvane::project {

// The form control a setting is edited with. Values are stored in projects as text, and every
// control is chosen so that the stored text round-trips unchanged.
enum class Control { checkbox, number, text, select };

// "checkbox", "number", "text" or "select".
std::string_view control_name(Control control);

// One choice of a drop-down: what is stored in the project and what the user is shown.
struct Option {
  std::string_view value;
  std::string_view label;
};

// A curated setting of a tab (or of the prime tower rows of the flushing page).
struct CatalogEntry {
  std::string_view key;
  std::string_view label;
  // One sentence shown with the field as its description.
  std::string_view help;
  std::optional<std::string_view> unit;
  Control control;
  // For Control::select the choices in display order; empty otherwise.
  std::span<const Option> options;
};

// A per-filament setting of the Filaments tab, always edited as a number-or-text field.
struct FilamentEntry {
  std::string_view key;
  std::string_view label;
  std::string_view help;
  std::optional<std::string_view> unit;
};

// A checkbox row of the flushing page.
struct FlushToggle {
  std::string_view key;
  std::string_view label;
  std::string_view help;
};

// A curated tab: its id (the page's address and the value tab_for answers), its title and its
// entries in display order.
struct CatalogTab {
  std::string_view id;
  std::string_view title;
  std::span<const CatalogEntry> entries;
};

// A key placed on a tab by name, before any topic rule is tried.
struct TabOverride {
  std::string_view key;
  std::string_view tab;
};

// A topic rule: a key containing any one of the fragments belongs to the tab.
struct TopicRule {
  std::string_view tab;
  std::span<const std::string_view> fragments;
};

// A per-object setting whose override carries further settings with it.
struct ObjectCompanions {
  std::string_view key;
  std::span<const std::string_view> companions;
};

// A set of setting keys: sorted, without repeats, searched by binary search. It views a static
// table, so copies are cheap and never dangle.
class KeySet {
 public:
  constexpr KeySet() = default;
  // `sorted` must be in ascending order without repeats.
  constexpr explicit KeySet(std::span<const std::string_view> sorted) : keys_(sorted) {}

  bool contains(std::string_view key) const {
    return std::binary_search(keys_.begin(), keys_.end(), key);
  }
  constexpr auto begin() const { return keys_.begin(); }
  constexpr auto end() const { return keys_.end(); }
  constexpr std::size_t size() const { return keys_.size(); }
  constexpr bool empty() const { return keys_.empty(); }

 private:
  std::span<const std::string_view> keys_;
};

// What control_for chose: the control and, for a drop-down, its choices in display order.
struct ControlChoice {
  Control control;
  std::span<const Option> options;

  friend bool operator==(const ControlChoice& a, const ControlChoice& b) {
    auto same = [](const Option& x, const Option& y) {
      return x.value == y.value && x.label == y.label;
    };
    return a.control == b.control && std::equal(a.options.begin(), a.options.end(), b.options.begin(), b.options.end(), same);
  }
};

class SettingsCatalog {
 public:
  virtual ~SettingsCatalog() = default;

  // ---- The data -------------------------------------------------------------------------------

  // The six curated tabs in display order: quality, strength, support, speed, adhesion, others.
  virtual std::span<const CatalogTab> tabs() const = 0;
  // The per-filament settings of the Filaments tab, in display order.
  virtual std::span<const FilamentEntry> filaments() const = 0;
  // The flushing volumes between filaments, and the multiplier per nozzle. A format without
  // flushing data names keys no project carries, so the flushing page finds nothing to show.
  virtual std::string_view flush_matrix_key() const = 0;
  virtual std::string_view flush_multiplier_key() const = 0;
  // The checkbox rows of the flushing page, in display order (possibly none).
  virtual std::span<const FlushToggle> flush_toggles() const = 0;
  // The curated prime tower rows of the flushing page, in display order (possibly none).
  virtual std::span<const CatalogEntry> prime_tower() const = 0;
  // The two flushing keys, the toggle keys and the prime tower keys.
  virtual KeySet flushing_page_keys() const = 0;
  // Every key the curated pages show: the tabs, the prime tower, the filaments and the flushing
  // page. The "All other" lists of the tabs leave these out.
  virtual KeySet curated_keys() const = 0;
  // Keys whose values are booleans stored as "0" and "1": every curated checkbox and more.
  virtual KeySet known_bool_keys() const = 0;
  // The settings offered for a per-object override, in display order.
  virtual std::span<const std::string_view> object_curated_keys() const = 0;
  // Settings whose per-object override carries companion settings with it.
  virtual std::span<const ObjectCompanions> object_companion_keys() const = 0;
  // Settings holding millimetres or, with "%" appended, a percentage, where a plain number makes
  // the slicer ask which one is meant.
  virtual KeySet mm_or_percent_keys() const = 0;
  // Keys placed on a tab by name, tried before the topic rules.
  virtual std::span<const TabOverride> tab_overrides() const = 0;
  // The topic rules in the order they are tried.
  virtual std::span<const TopicRule> topic_rules() const = 0;

  // ---- The lookups ----------------------------------------------------------------------------

  // The curated entry of the six tabs or of the prime tower for `key`. Filament entries and
  // flushing toggles are not curated entries in this sense.
  virtual const CatalogEntry* curated_entry(std::string_view key) const = 0;

  // The curated label, else the key itself (the returned view then is `key`).
  std::string_view label_for(std::string_view key) const;

  // The control for `key` holding `value` (its text form). A curated key gets its own control,
  // except that a curated checkbox holding anything but exactly "0" or "1" becomes a text field,
  // so the unexpected value is shown and kept as stored. Another key gets a checkbox only when it
  // is a known boolean holding exactly "0" or "1" (so never for a list value); everything else is
  // a text field, which round-trips numbers, percentages, expressions and names alike.
  ControlChoice control_for(std::string_view key, std::string_view value) const;

  // The tab id a key without a curated entry belongs to: an override first, then the first topic
  // rule (in order) with a fragment found inside the key; none when no rule matches.
  std::optional<std::string_view> tab_for(std::string_view key) const;
};

}  // namespace tolvane::project
