#include "prusa/prusa_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "support/helper_programs.hpp"

namespace tolvane::prusa {
namespace {

using project::CatalogEntry;
using project::CatalogTab;
using project::Control;
using project::ControlChoice;
using project::FilamentEntry;
using project::KeySet;

// The pages only see the interface, so the lookups are tested through it.
const project::SettingsCatalog& catalog() { return prusa_catalog(); }

// The settings block PrusaSlicer writes at the end of its G-code, the same "; key = value" lines
// its projects hold: the settings of a real PrusaSlicer, for checking the catalog against.
std::map<std::string, std::string> slicer_settings() {
  std::ifstream in(testing::fixture_path("gcode/prusa_box.gcode"));
  std::map<std::string, std::string> settings;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "; prusaslicer_config = begin") {
      inside = true;
    } else if (line == "; prusaslicer_config = end") {
      break;
    } else if (inside && line.starts_with("; ")) {
      const std::size_t equals = line.find(" = ");
      if (equals != std::string::npos) settings[line.substr(2, equals - 2)] = line.substr(equals + 3);
    }
  }
  return settings;
}

struct ControlCase {
  std::string_view key;
  std::string_view value;
  Control expected;
};

TEST(PrusaCatalogControl, ChoosesAControlThatKeepsTheStoredValue) {
  const ControlCase cases[] = {
      // A curated checkbox is a checkbox only for exactly "0" and "1".
      {"ironing", "1", Control::checkbox},
      {"ironing", "0", Control::checkbox},
      {"ironing", "", Control::text},
      {"ironing", "2", Control::text},
      {"wipe_tower", "1,0", Control::text},
      // Other curated controls stay as curated, whatever the value looks like.
      {"layer_height", "0.2", Control::number},
      {"layer_height", "1", Control::number},
      {"fill_density", "15%", Control::text},
      {"avoid_crossing_perimeters_max_detour", "0", Control::text},
      {"output_filename_format", "{input_filename_base}.gcode", Control::text},
      {"seam_position", "rear", Control::select},
      {"gcode_label_objects", "0", Control::select},
      // An uncurated known boolean: a checkbox for "0"/"1", a text field for anything else.
      {"binary_gcode", "1", Control::checkbox},
      {"binary_gcode", "0", Control::checkbox},
      {"binary_gcode", "2", Control::text},
      {"support_material_with_sheath", "1", Control::checkbox},
      // Never a checkbox for a key not known to be a boolean, however boolean it looks.
      {"gcode_flavor", "1", Control::text},
      {"temperature", "1", Control::text},
      {"extruder", "1", Control::text},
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

TEST(PrusaCatalogLookup, CuratedEntriesAreThoseOfTheTabs) {
  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& entry : tab.entries) {
      EXPECT_EQ(catalog().curated_entry(entry.key), &entry) << tab.id << ": " << entry.key;
    }
  }
  // Filament settings and per-object extras have rows of their own, but no curated entry.
  for (std::string_view key : {"temperature", "filament_colour", "extruder", "gcode_flavor", "",
                               "layer_heigh", "layer_height "}) {
    EXPECT_EQ(catalog().curated_entry(key), nullptr) << key;
  }
}

TEST(PrusaCatalogLookup, LabelIsTheCuratedLabelElseTheKeyItself) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"perimeters", "Perimeters (walls)"},
      {"avoid_crossing_perimeters_max_detour", "Avoid crossing walls - max detour"},
      {"gcode_flavor", "gcode_flavor"},
      {"temperature", "temperature"},
      {"", ""},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(catalog().label_for(key), label) << key;
}

TEST(PrusaCatalogTopic, PlacesKeysByTheFirstMatchingRule) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      // Speed is tried before Support and Strength.
      {"support_material_speed", "speed"},
      {"support_material_interface_speed", "speed"},
      {"bridge_acceleration", "speed"},
      {"brim_width", "adhesion"},
      // Strength's "perimeters" is tried before Quality's "perimeter" and "only_retract".
      {"extra_perimeters", "strength"},
      {"only_retract_when_crossing_perimeters", "strength"},
      {"perimeter_generator", "quality"},
      // Support's "raft_" is tried before Quality's "layer_"; "interface" of supports is support.
      {"raft_layers", "support"},
      {"support_material_interface_spacing", "support"},
      {"interface_shells", "strength"},
      // Others is tried first of all, so a wipe tower's speeds stay with the wipe tower.
      {"wipe_tower_acceleration", "others"},
      {"wipe_tower_rotation_angle", "others"},
      {"first_layer_extrusion_width", "quality"},
      {"gcode_flavor", std::nullopt},
      {"nozzle_diameter", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, tab] : cases) EXPECT_EQ(catalog().tab_for(key), tab) << key;
}

TEST(PrusaCatalogTables, TabsCarryTheirEntriesInTheRoutersOrder) {
  struct TabCase {
    std::string_view id;
    std::string_view title;
    std::size_t entries;
  };
  const TabCase expected[] = {
      {"quality", "Quality", 18}, {"strength", "Strength", 10}, {"support", "Support", 16},
      {"speed", "Speed", 19},     {"adhesion", "Adhesion", 10}, {"others", "Others", 11},
  };
  const auto tabs = catalog().tabs();
  ASSERT_EQ(tabs.size(), std::size(expected));
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(tabs[i].id, expected[i].id);
    EXPECT_EQ(tabs[i].title, expected[i].title);
    EXPECT_EQ(tabs[i].entries.size(), expected[i].entries) << tabs[i].id;
  }
}

TEST(PrusaCatalogTables, EveryControlCanHoldItsKeysValues) {
  const KeySet booleans = catalog().known_bool_keys();
  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& e : tab.entries) {
      SCOPED_TRACE(e.key);
      EXPECT_FALSE(e.label.empty());
      EXPECT_FALSE(e.help.empty());
      EXPECT_EQ(e.control == Control::select, !e.options.empty());
      // A value listed twice would make two choices select the same stored text.
      std::set<std::string_view> values;
      for (const project::Option& o : e.options) EXPECT_TRUE(values.insert(o.value).second) << o.value;
      EXPECT_EQ(booleans.contains(e.key), e.control == Control::checkbox);
    }
  }
}

TEST(PrusaCatalogTables, NoKeyIsCuratedTwice) {
  std::set<std::string_view> seen;
  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& e : tab.entries) EXPECT_TRUE(seen.insert(e.key).second) << tab.id << ": " << e.key;
  }
  for (const FilamentEntry& f : catalog().filaments()) EXPECT_TRUE(seen.insert(f.key).second) << f.key;
}

TEST(PrusaCatalogSets, KeySetsAreSortedWithoutRepeats) {
  const std::pair<std::string_view, KeySet> sets[] = {
      {"curated", catalog().curated_keys()},
      {"known booleans", catalog().known_bool_keys()},
      {"mm or percent", catalog().mm_or_percent_keys()},
      {"flushing page", catalog().flushing_page_keys()},
  };
  for (const auto& [name, set] : sets) {
    EXPECT_EQ(std::adjacent_find(set.begin(), set.end(), std::greater_equal<>()), set.end()) << name;
  }
}

TEST(PrusaCatalogSets, DerivedSetsCoverWhatThePagesShow) {
  const KeySet curated = catalog().curated_keys();
  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& e : tab.entries) EXPECT_TRUE(curated.contains(e.key)) << e.key;
  }
  for (const FilamentEntry& f : catalog().filaments()) EXPECT_TRUE(curated.contains(f.key)) << f.key;
  // An uncurated boolean is known without being curated.
  EXPECT_TRUE(catalog().known_bool_keys().contains("binary_gcode"));
  EXPECT_FALSE(curated.contains("binary_gcode"));
  for (std::string_view key : {"gcode_flavor", "extruder", ""}) {
    EXPECT_FALSE(curated.contains(key)) << key;
    EXPECT_FALSE(catalog().known_bool_keys().contains(key)) << key;
  }
  // A millimetre-or-percent value needs a text field: a number field would refuse the "%".
  for (std::string_view key : catalog().mm_or_percent_keys()) {
    const CatalogEntry* entry = catalog().curated_entry(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(control_name(entry->control), "text") << key;
  }
  EXPECT_FALSE(catalog().mm_or_percent_keys().contains("fill_density"));
  // Every per-object setting but the printing extruder is shown with its curated label.
  for (std::string_view key : catalog().object_curated_keys()) {
    if (key != "extruder") {
      EXPECT_NE(catalog().curated_entry(key), nullptr) << key;
    }
  }
  EXPECT_TRUE(catalog().object_companion_keys().empty());
  EXPECT_TRUE(catalog().tab_overrides().empty());
}

TEST(PrusaCatalogFlushing, TheFlushingPageFindsNothingToShow) {
  EXPECT_TRUE(catalog().flush_toggles().empty());
  EXPECT_TRUE(catalog().prime_tower().empty());
  EXPECT_TRUE(catalog().flushing_page_keys().empty());
  const auto settings = slicer_settings();
  ASSERT_FALSE(settings.empty());
  for (std::string_view key : {catalog().flush_matrix_key(), catalog().flush_multiplier_key()}) {
    EXPECT_FALSE(key.empty());
    EXPECT_FALSE(settings.contains(std::string(key))) << key;
    EXPECT_FALSE(catalog().curated_keys().contains(key)) << key;
  }
}

TEST(PrusaCatalogSlicer, ControlsFitWhatPrusaSlicerWrites) {
  const auto settings = slicer_settings();
  ASSERT_FALSE(settings.empty());
  for (std::string_view key : catalog().known_bool_keys()) {
    const auto it = settings.find(std::string(key));
    if (it != settings.end()) {
      EXPECT_TRUE(it->second == "0" || it->second == "1") << key << " = " << it->second;
    }
  }
  for (const CatalogTab& tab : catalog().tabs()) {
    for (const CatalogEntry& e : tab.entries) {
      const auto it = settings.find(std::string(e.key));
      // Label objects was a boolean before PrusaSlicer 2.6, as in this file; its drop-down shows
      // such a value as the current one.
      if (e.control != Control::select || it == settings.end() || e.key == "gcode_label_objects") continue;
      EXPECT_TRUE(std::any_of(e.options.begin(), e.options.end(),
                              [&](const project::Option& o) { return o.value == it->second; }))
          << e.key << " = " << it->second;
    }
  }
}

}  // namespace
}  // namespace tolvane::prusa
