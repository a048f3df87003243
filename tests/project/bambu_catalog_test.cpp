#include "project/bambu_catalog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::project {
namespace {

// The pages only see the interface, so the lookups are tested through it.
const SettingsCatalog& catalog() { return bambu_catalog(); }

struct ControlCase {
  std::string_view key;
  std::string_view value;
  Control expected;
};

TEST(BambuCatalogControl, ChoosesAControlThatKeepsTheStoredValue) {
  const ControlCase cases[] = {
      // A curated checkbox is a checkbox only for exactly "0" and "1".
      {"precise_outer_wall", "1", Control::checkbox},
      {"precise_outer_wall", "0", Control::checkbox},
      {"precise_outer_wall", "2", Control::text},
      {"precise_outer_wall", "true", Control::text},
      {"precise_outer_wall", "", Control::text},
      {"precise_outer_wall", " 1", Control::text},
      {"enable_prime_tower", "1", Control::checkbox},
      {"enable_prime_tower", "1,1", Control::text},
      // Other curated controls stay as curated, whatever the value looks like.
      {"layer_height", "0.2", Control::number},
      {"layer_height", "1", Control::number},
      {"sparse_infill_density", "15%", Control::text},
      {"max_travel_detour_distance", "0", Control::text},
      {"seam_position", "aligned", Control::select},
      {"seam_position", "1", Control::select},
      // An uncurated known boolean: a checkbox for "0"/"1", a text field for anything else.
      {"enable_arc_fitting", "1", Control::checkbox},
      {"enable_arc_fitting", "0", Control::checkbox},
      {"enable_arc_fitting", "1,1", Control::text},
      {"enable_arc_fitting", "1;0", Control::text},
      {"enable_arc_fitting", "yes", Control::text},
      {"flush_into_infill", "0", Control::checkbox},
      // Never a checkbox for a key not known to be a boolean, however boolean it looks.
      {"wall_sequence", "1", Control::text},
      {"wall_sequence", "0", Control::text},
      {"nozzle_temperature", "1", Control::text},
      {"flush_multiplier", "1", Control::text},
      {"", "1", Control::text},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + std::string(c.value) + "\"");
    const ControlChoice choice = catalog().control_for(c.key, c.value);
    EXPECT_EQ(control_name(choice.control), control_name(c.expected));
    if (choice.control != Control::select) {
      EXPECT_TRUE(choice.options.empty());
    }
  }
}

TEST(BambuCatalogControl, ADropDownKeepsTheCuratedChoicesInDisplayOrder) {
  const CatalogEntry* entry = catalog().curated_entry("brim_type");
  ASSERT_NE(entry, nullptr);
  const ControlChoice choice = catalog().control_for("brim_type", "no_brim");
  EXPECT_EQ(choice, (ControlChoice{Control::select, entry->options}));
  ASSERT_FALSE(choice.options.empty());
  EXPECT_EQ(choice.options.front().value, "auto_brim");
  EXPECT_EQ(choice.options.front().label, "Automatic");
  EXPECT_EQ(choice.options.back().value, "no_brim");
}

TEST(BambuCatalogLookup, CuratedEntriesAreThoseOfTheTabsAndThePrimeTower) {
  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& entry : tab.entries) {
      EXPECT_EQ(catalog().curated_entry(entry.key), &entry) << tab.id << ": " << entry.key;
    }
  }
  for (const CatalogEntry& entry : catalog().prime_tower()) {
    EXPECT_EQ(catalog().curated_entry(entry.key), &entry) << entry.key;
  }
  // Filament settings and flushing toggles have rows of their own, but no curated entry.
  for (std::string_view key : {"nozzle_temperature", "pressure_advance", "flush_into_infill",
                               "flush_volumes_matrix", "wall_sequence", "", "layer_heigh",
                               "layer_height "}) {
    EXPECT_EQ(catalog().curated_entry(key), nullptr) << key;
  }
}

TEST(BambuCatalogLookup, LabelIsTheCuratedLabelElseTheKeyItself) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"layer_height", "Layer height"},
      {"max_travel_detour_distance", "Avoid crossing walls - max detour length"},
      {"enable_prime_tower", "Prime tower"},
      {"nozzle_temperature", "nozzle_temperature"},
      {"flush_into_objects", "flush_into_objects"},
      {"some_future_setting", "some_future_setting"},
      {"", ""},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(catalog().label_for(key), label) << key;
}

TEST(BambuCatalogTopic, PlacesKeysByOverrideThenByTheFirstMatchingRule) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"travel_speed", "speed"},
      {"skirt_loops", "adhesion"},
      {"brim_width", "adhesion"},
      // "raft_" is a support fragment, tried before the quality rule's "layer".
      {"raft_layers", "support"},
      {"tree_support_brim_width", "support"},
      // Speed is tried before Support and Strength.
      {"support_interface_speed", "speed"},
      {"bridge_speed", "speed"},
      {"bridge_angle", "strength"},
      // Strength ("shell", "infill") is tried before Quality ("top_", "wall").
      {"top_shell_thickness", "strength"},
      {"wall_infill_order", "strength"},
      {"wall_sequence", "quality"},
      // Others is tried first of all.
      {"prime_tower_width", "others"},
      {"flush_into_support", "others"},
      {"wipe_tower_x", "others"},
      // The overrides win over every rule, and place keys no rule would.
      {"avoid_crossing_wall_includes_support", "quality"},
      {"smooth_speed_discontinuity_area", "quality"},
      {"max_travel_detour_distance", "quality"},
      {"reduce_crossing_wall", "quality"},
      // Fragments match anywhere inside the key, but only as they are written.
      {"ironing_spacing", "quality"},
      {"initial_layer_speed", "speed"},
      {"gcode_flavor", std::nullopt},
      {"travel_detour_distance", std::nullopt},
      {"nozzle_diameter", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, tab] : cases) EXPECT_EQ(catalog().tab_for(key), tab) << key;
}

TEST(BambuCatalogTopic, EveryTabARuleOrOverrideNamesIsACuratedTab) {
  auto is_tab = [](std::string_view id) {
    for (const CatalogTab& tab : catalog().tabs()) {
      if (tab.id == id) return true;
    }
    return false;
  };
  for (const TopicRule& rule : catalog().topic_rules()) {
    EXPECT_TRUE(is_tab(rule.tab)) << rule.tab;
    EXPECT_FALSE(rule.fragments.empty()) << rule.tab;
  }
  for (const TabOverride& o : catalog().tab_overrides()) EXPECT_TRUE(is_tab(o.tab)) << o.key;
}

TEST(BambuCatalogSets, DerivedSetsCoverWhatThePagesShow) {
  const KeySet curated = catalog().curated_keys();
  const KeySet booleans = catalog().known_bool_keys();
  const KeySet flushing = catalog().flushing_page_keys();
  auto check_curated = [&](std::string_view key) { EXPECT_TRUE(curated.contains(key)) << key; };

  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& e : tab.entries) {
      check_curated(e.key);
      EXPECT_EQ(booleans.contains(e.key), e.control == Control::checkbox) << e.key;
    }
  }
  for (const CatalogEntry& e : catalog().prime_tower()) {
    check_curated(e.key);
    EXPECT_TRUE(flushing.contains(e.key)) << e.key;
  }
  for (const FilamentEntry& f : catalog().filaments()) {
    check_curated(f.key);
    EXPECT_FALSE(flushing.contains(f.key)) << f.key;
  }
  for (const FlushToggle& t : catalog().flush_toggles()) {
    check_curated(t.key);
    EXPECT_TRUE(flushing.contains(t.key)) << t.key;
    EXPECT_TRUE(booleans.contains(t.key)) << t.key;
  }
  for (std::string_view key : {catalog().flush_matrix_key(), catalog().flush_multiplier_key()}) {
    check_curated(key);
    EXPECT_TRUE(flushing.contains(key)) << key;
  }
  // An uncurated boolean is known without being curated; unknown keys are in neither set.
  EXPECT_TRUE(booleans.contains("detect_narrow_internal_solid_infill"));
  EXPECT_FALSE(curated.contains("detect_narrow_internal_solid_infill"));
  for (std::string_view key : {"wall_sequence", "", "layer_heigh"}) {
    EXPECT_FALSE(curated.contains(key)) << key;
    EXPECT_FALSE(booleans.contains(key)) << key;
  }
}

TEST(BambuCatalogSets, ObjectKeysAreOfferedWithTheirCompanions) {
  // Every per-object setting can be shown with its curated label and control.
  for (std::string_view key : catalog().object_curated_keys()) {
    EXPECT_NE(catalog().curated_entry(key), nullptr) << key;
  }
  ASSERT_EQ(catalog().object_companion_keys().size(), 1u);
  const ObjectCompanions& density = catalog().object_companion_keys().front();
  EXPECT_EQ(density.key, "sparse_infill_density");
  EXPECT_EQ(std::vector<std::string_view>(density.companions.begin(), density.companions.end()),
            (std::vector<std::string_view>{"skeleton_infill_density", "skin_infill_density"}));
  EXPECT_TRUE(catalog().mm_or_percent_keys().contains("max_travel_detour_distance"));
  EXPECT_FALSE(catalog().mm_or_percent_keys().contains("sparse_infill_density"));
}

}  // namespace
}  // namespace tolvane::project
