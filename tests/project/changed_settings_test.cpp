/*
 * Tests the bookkeeping that lists changed settings by name, on literal JSON and without a
 * project. The list has two slots more than there are filaments: process first, one for each
 * filament, machine last, each a text of names joined by semicolons. Reading normalises the stored
 * list, registering adds names to it, and affected_filaments tells which filaments' values differ.
 */
#include "project/changed_settings.hpp"

#include <gtest/gtest.h>

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChangedSettings, SlotsAreReadPaddedAndWrittenSorted) {
  struct Case {
    const char* what;
    Json stored;
    int filaments;
    Json expected;
  };
  // For one filament, the list ";a;;", 5 has to become three slots: empty names fall out and leave
  // "a", the number counts as an empty slot, and the third is filled in.
  const Case cases[] = {
      {"kept as they were", Json::array({"b;a", "", "x", "m"}), 2, Json::array({"a;b", "", "x", "m"})},
      {"missing", Json(), 2, Json::array({"", "", "", ""})},
      {"not a list", "a;b", 1, Json::array({"", "", ""})},
      {"too short, empty names, not texts", Json::array({";a;;", 5}), 1, Json::array({"a", "", ""})},
      {"too long", Json::array({"a", "b", "c", "d", "e"}), 1, Json::array({"a", "b", "c"})},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangedSettings(c.stored, c.filaments).to_json(), c.expected) << c.what;
}

TEST(ChangedSettings, EachScopeRegistersInItsSlot) {
  ChangedSettings slots(Json::array({"layer_height", "", "", ""}), 2);
  slots.register_change("wall_loops", "process", "2", "3");
  slots.register_change("printable_area", "machine", Json::array({"0x0"}), Json::array({"1x1"}));
  // Six values, two filaments: blocks of three; only the second block changed.
  slots.register_change("nozzle_temperature", "filament", Json::array({"1", "1", "1", "2", "2", "2"}),
                        Json::array({"1", "1", "1", "2", "9", "2"}));
  // Shapes that do not tell which filament changed: every filament.
  slots.register_change("filament_type", "filament", Json::array({"PLA", "PLA", "PLA"}), Json::array({"PLA"}));
  // The bookkeeping setting itself must not be listed: the process slot below gains wall_loops but
  // not this name.
  slots.register_change("different_settings_to_system", "process", "", "x");
  EXPECT_EQ(slots.to_json(), Json::array({"layer_height;wall_loops", "filament_type",
                                          "filament_type;nozzle_temperature", "printable_area"}));
}

TEST(ChangedSettings, AffectedFilaments) {
  // Indexes count from 0. Equal lists, like values that are no lists, single out no filament, so
  // all are returned.
  EXPECT_EQ(affected_filaments(Json::array({"a", "b"}), Json::array({"a", "c"}), 2), std::vector<int>{1});
  EXPECT_EQ(affected_filaments(Json::array({"a", "b"}), Json::array({"a", "b"}), 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(affected_filaments("a", "b", 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(affected_filaments(Json::array({"a", "b", "c"}), Json::array({"x", "b", "y"}), 3), (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace tolvane::project
