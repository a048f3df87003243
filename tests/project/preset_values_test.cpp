/*
 * Folds single preset values into single project values with apply_preset_value and compares the
 * whole result, so slots that should stay untouched are checked too. One table covers scalars,
 * lists and blocks, with a filament slot and without. The rows don't depend on each other.
 */
#include "project/preset_values.hpp"

#include <gtest/gtest.h>

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;

TEST(PresetValues, EachShapeOfProjectValueTakesThePresetItsOwnWay) {
  struct Case {
    const char* what;
    Json project;
    Json preset;
    std::optional<int> slot;
    // Decides the block size when a slot is given: four values for two filaments make blocks of
    // two, so slot 1 covers indexes 2 and 3. Three values for two filaments make no whole block,
    // and the list stays as it was.
    int filaments;
    Json expected;
  };
  const Case cases[] = {
      {"slot in a one-per-filament list", {"a", "b", "c"}, {"x", "y"}, 1, 3, {"a", "x", "c"}},
      {"slot in blocks of two", {"a1", "a2", "b1", "b2"}, {"x1", "x2"}, 1, 2, {"a1", "a2", "x1", "x2"}},
      {"slot block, preset of another length", {"a1", "a2", "b1", "b2"}, {"x"}, 0, 2, {"x", "x", "b1", "b2"}},
      {"slot, list that fits no block", {"a", "b", "c"}, {"x"}, 0, 2, {"a", "b", "c"}},
      {"slot, scalar project value", "a", {"x", "y"}, 0, 2, "x"},
      {"slot, scalar preset value", {"a", "b"}, "x", 1, 2, {"a", "x"}},
      {"no slot, lists of equal length", {"a", "b"}, {"x", "y"}, std::nullopt, 2, {"x", "y"}},
      {"no slot, lengths differ", {"a", "b", "c"}, {"x", "y"}, std::nullopt, 2, {"x", "x", "x"}},
      {"no slot, scalar", "a", {"x", "y"}, std::nullopt, 2, "x"},
      {"empty preset list changes nothing", {"a", "b"}, Json::array(), 0, 2, {"a", "b"}},
      {"numbers become texts", {"1", "2"}, {3, 4}, std::nullopt, 2, {"3", "4"}},
      {"slot past the list", {"a", "b"}, {"x"}, 5, 2, {"a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(apply_preset_value(c.project, c.preset, c.slot, c.filaments), c.expected) << c.what;
}

}  // namespace
}  // namespace tolvane::project
