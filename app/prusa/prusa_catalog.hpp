// The settings catalog of PrusaSlicer projects: the curated tabs, the filament settings and the
// topic rules, under PrusaSlicer's own setting names as its projects store them. Each setting sits
// on the topic tab nearest to the page PrusaSlicer itself shows it on.
//
// It has the interface and the shape of the Bambu-format catalog, so the editor pages render a
// PrusaSlicer project through the open session's catalog without knowing which slicer it is. The
// tables are constant data fixed at compile time, and the derived key sets are computed from them
// at compile time too, so nothing here runs before main or needs a lock. The pages reach them
// through `prusa_catalog()`; the names below are for code that deals with this format alone, such
// as the PrusaSlicer session.
#pragma once

#include <span>
#include <string_view>

#include "project/settings_catalog.hpp"

namespace tolvane::prusa {

// The curated entries of each tab, in display order.
extern const std::span<const project::CatalogEntry> QUALITY;
extern const std::span<const project::CatalogEntry> STRENGTH;
extern const std::span<const project::CatalogEntry> SUPPORT;
extern const std::span<const project::CatalogEntry> SPEED;
extern const std::span<const project::CatalogEntry> ADHESION;
extern const std::span<const project::CatalogEntry> OTHERS;

// ("quality", "Quality", QUALITY) ... ("others", "Others", OTHERS): the same ids the router offers
// for every format.
extern const std::span<const project::CatalogTab> TABS;

// The per-filament settings of the Filaments tab, in display order.
extern const std::span<const project::FilamentEntry> FILAMENTS;

// The flushing page has nothing to edit in a PrusaSlicer project. The two keys are Bambu Studio's
// names, which no PrusaSlicer project carries, so the page finds neither; PrusaSlicer's own purge
// volumes (wiping_volumes_matrix, wiping_volumes_extruders) stay editable under All settings.
// There are no toggles and no prime tower rows (the wipe tower is on the Others tab), and the
// page's key set is empty, so the two names count as neither curated nor shown.
inline constexpr std::string_view FLUSH_MATRIX_KEY = "flush_volumes_matrix";
inline constexpr std::string_view FLUSH_MULTIPLIER_KEY = "flush_multiplier";
extern const std::span<const project::FlushToggle> FLUSH_TOGGLES;
extern const std::span<const project::CatalogEntry> PRIME_TOWER;
extern const project::KeySet FLUSHING_PAGE_KEYS;

// The keys of the six tabs and of the filaments.
extern const project::KeySet CURATED_KEYS;
// The keys of every curated checkbox, and further keys known to hold "0" or "1".
extern const project::KeySet KNOWN_BOOL_KEYS;

// The settings offered for a per-object override, in this order.
extern const std::span<const std::string_view> OBJECT_CURATED_KEYS;
// None: no PrusaSlicer setting carries others with it when overridden per object.
extern const std::span<const project::ObjectCompanions> OBJECT_COMPANION_KEYS;

// Millimetres, or a percentage with "%" appended.
extern const project::KeySet MM_OR_PERCENT_KEYS;

// No key is placed by name; the topic rules alone place them, in the order they are tried.
extern const std::span<const project::TabOverride> TAB_OVERRIDES;
extern const std::span<const project::TopicRule> TOPIC_RULES;

class PrusaCatalog final : public project::SettingsCatalog {
 public:
  std::span<const project::CatalogTab> tabs() const override { return TABS; }
  std::span<const project::FilamentEntry> filaments() const override { return FILAMENTS; }
  std::string_view flush_matrix_key() const override { return FLUSH_MATRIX_KEY; }
  std::string_view flush_multiplier_key() const override { return FLUSH_MULTIPLIER_KEY; }
  std::span<const project::FlushToggle> flush_toggles() const override { return FLUSH_TOGGLES; }
  std::span<const project::CatalogEntry> prime_tower() const override { return PRIME_TOWER; }
  project::KeySet flushing_page_keys() const override { return FLUSHING_PAGE_KEYS; }
  project::KeySet curated_keys() const override { return CURATED_KEYS; }
  project::KeySet known_bool_keys() const override { return KNOWN_BOOL_KEYS; }
  std::span<const std::string_view> object_curated_keys() const override { return OBJECT_CURATED_KEYS; }
  std::span<const project::ObjectCompanions> object_companion_keys() const override {
    return OBJECT_COMPANION_KEYS;
  }
  project::KeySet mm_or_percent_keys() const override { return MM_OR_PERCENT_KEYS; }
  std::span<const project::TabOverride> tab_overrides() const override { return TAB_OVERRIDES; }
  std::span<const project::TopicRule> topic_rules() const override { return TOPIC_RULES; }

  const project::CatalogEntry* curated_entry(std::string_view key) const override;
};

// The one PrusaSlicer catalog the backend and the PrusaSlicer session hand out.
const project::SettingsCatalog& prusa_catalog();

}  // namespace tolvane::prusa
