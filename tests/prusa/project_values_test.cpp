#include "prusa/project_values.hpp"

#include <gtest/gtest.h>

namespace tolvane::prusa {
namespace {

using List = std::vector<std::string>;

TEST(PrusaProjectValues, APresetsValuesWriteIntoAProjectAsTheBundleSpellsThem) {
  // As the bundle spells them: a quoted list, a C-escaped text, a number list.
  const project::ResolvedPreset resolved = {
      {"filament_settings_id", "\"Prusament PLA\""},
      {"start_filament_gcode", "\"M900 K0.05 ; LA\\nG92 E0\""},
      {"start_gcode", "G28\\nG1 Z5"},
      {"temperature", "215"},
      {"compatible_printers", 5},
  };
  const auto values = project_values(resolved);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], (std::pair<std::string, SettingValue>{"filament_settings_id", List{"Prusament PLA"}}));
  EXPECT_EQ(values[1].second, SettingValue(List{"M900 K0.05 ; LA\nG92 E0"}));
  EXPECT_EQ(values[2].second, SettingValue(std::string("G28\nG1 Z5")));
  EXPECT_EQ(values[3].second, SettingValue(List{"215"}));
  // Written into a project, each reads back as the bundle wrote it: quoted once, not twice.
  ConfigText config;
  for (const auto& [key, value] : values) config.set(key, value);
  EXPECT_EQ(*config.raw("filament_settings_id"), "\"Prusament PLA\"");
  EXPECT_EQ(*config.raw("start_filament_gcode"), "\"M900 K0.05 ; LA\\nG92 E0\"");
  EXPECT_EQ(*config.raw("start_gcode"), "G28\\nG1 Z5");
}

}  // namespace
}  // namespace tolvane::prusa
