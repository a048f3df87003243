/*
 * Checks the filter that narrows a list of printer and filament names to those containing every
 * word of a query, in their original order.
 */
#include "web/match_names.hpp"

#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

TEST(MatchNames, EveryWordAnywhereWithoutRegardToCase) {
  const std::vector<std::string> names = {"Bambu Lab X1 Carbon 0.4 nozzle", "Bambu Lab H2D 0.4 nozzle",
                                          "Creality K1C 0.4 nozzle", "Prusa CORE One HF0.4 nozzle",
                                          "Äro PLA Grün", "ЭЛЕКТРО PETG"};
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // A blank query keeps everything. "x1 h2d" finds nothing because no single name has both words.
  // The accented and Cyrillic cases need case folding beyond ASCII.
  const Case cases[] = {
      {"", names},
      {"   ", names},
      {"bambu 0.4", {"Bambu Lab X1 Carbon 0.4 nozzle", "Bambu Lab H2D 0.4 nozzle"}},
      {"NOZZLE k1c", {"Creality K1C 0.4 nozzle"}},
      {"core one", {"Prusa CORE One HF0.4 nozzle"}},
      {"x1 h2d", {}},
      {"äro grÜn", {"Äro PLA Grün"}},
      {"электро", {"ЭЛЕКТРО PETG"}},
  };
  for (const Case& c : cases) EXPECT_EQ(match_names(names, c.query), c.found) << c.query;
}

}  // namespace
}  // namespace tolvane::web
