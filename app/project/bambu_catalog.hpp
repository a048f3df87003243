// The settings catalog of the Bambu project format (Bambu Studio and its relatives): the curated
// tabs, the filament and flushing page data and the topic rules, under the slicer's own key names.
//
// The tables are constant data, fixed at compile time, and the derived key sets are computed
// from them at compile time too, so nothing here runs before main or needs a lock. The pages
// reach them through `bambu_catalog()` (a SettingsCatalog); the names below are for code that
// deals with this format alone, such as the project session.
#pragma once

#include <span>
#include <string_view>

#include "project/settings_catalog.hpp"

namespace tolvane::project {

// The curated entries of each tab, in display order.
extern const std::span<const CatalogEntry> QUALITY;
extern const std::span<const CatalogEntry> STRENGTH;
extern const std::span<const CatalogEntry> SUPPORT;
extern const std::span<const CatalogEntry> SPEED;
extern const std::span<const CatalogEntry> ADHESION;
extern const std::span<const CatalogEntry> OTHERS;

// ("quality", "Quality", QUALITY) ... ("others", "Others", OTHERS). The router offers exactly these
// ids as curated tab pages.
extern const std::span<const CatalogTab> TABS;

// The per-filament settings of the Filaments tab, in display order.
extern const std::span<const FilamentEntry> FILAMENTS;

// The flushing page: the flushing volumes between filaments, the multiplier per nozzle, the
// checkbox rows and the curated prime tower rows.
inline constexpr std::string_view FLUSH_MATRIX_KEY = "flush_volumes_matrix";
inline constexpr std::string_view FLUSH_MULTIPLIER_KEY = "flush_multiplier";
extern const std::span<const FlushToggle> FLUSH_TOGGLES;
extern const std::span<const CatalogEntry> PRIME_TOWER;
// The two keys above, the toggle keys and the prime tower keys.
extern const KeySet FLUSHING_PAGE_KEYS;

// The keys of the six tabs, the prime tower, the filaments and the flushing page.
extern const KeySet CURATED_KEYS;
// The keys of every curated checkbox, and further keys known to hold "0" or "1".
extern const KeySet KNOWN_BOOL_KEYS;

// The settings offered for a per-object override, in this order.
extern const std::span<const std::string_view> OBJECT_CURATED_KEYS;
// sparse_infill_density carries skeleton_infill_density and skin_infill_density with it.
extern const std::span<const ObjectCompanions> OBJECT_COMPANION_KEYS;

// Millimetres, or a percentage with "%" appended.
extern const KeySet MM_OR_PERCENT_KEYS;

// Keys placed on a tab by name (all on "quality"), then the topic rules in the order they are
// tried.
extern const std::span<const TabOverride> TAB_OVERRIDES;
extern const std::span<const TopicRule> TOPIC_RULES;

class BambuCatalog final : public SettingsCatalog {
 public:
  std::span<const CatalogTab> tabs() const override { return TABS; }
  std::span<const FilamentEntry> filaments() const override { return FILAMENTS; }
  std::string_view flush_matrix_key() const override { return FLUSH_MATRIX_KEY; }
  std::string_view flush_multiplier_key() const override { return FLUSH_MULTIPLIER_KEY; }
  std::span<const FlushToggle> flush_toggles() const override { return FLUSH_TOGGLES; }
  std::span<const CatalogEntry> prime_tower() const override { return PRIME_TOWER; }
  KeySet flushing_page_keys() const override { return FLUSHING_PAGE_KEYS; }
  KeySet curated_keys() const override { return CURATED_KEYS; }
  KeySet known_bool_keys() const override { return KNOWN_BOOL_KEYS; }
  std::span<const std::string_view> object_curated_keys() const override {
    return OBJECT_CURATED_KEYS;
  }
  std::span<const ObjectCompanions> object_companion_keys() const override {
    return OBJECT_COMPANION_KEYS;
  }
  KeySet mm_or_percent_keys() const override { return MM_OR_PERCENT_KEYS; }
  std::span<const TabOverride> tab_overrides() const override { return TAB_OVERRIDES; }
  std::span<const TopicRule> topic_rules() const override { return TOPIC_RULES; }

  const CatalogEntry* curated_entry(std::string_view key) const override;
};

// The one Bambu-format catalog the backend and the project session hand out.
const BambuCatalog& bambu_catalog();

}  // namespace tolvane::project
