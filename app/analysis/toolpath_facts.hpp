// The facts of a toolpath in words and numbers, ready to be sent as JSON and spoken: per layer and
// for the whole print, the heights, where the filament goes and when each layer starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/toolpath.hpp"

namespace tolvane::analysis {

// One layer's facts ("number" is 1-based; `index` is 0-based and must be below the layer count).
nlohmann::ordered_json layer_facts(const Toolpath& toolpath, std::size_t index);

// The whole print's facts. `plate_size` is the bed's width and depth in mm when the caller knows it.
nlohmann::ordered_json facts(const Toolpath& toolpath,
                             std::optional<std::pair<double, double>> plate_size = std::nullopt);

// A length in words: "1.5 m" from 1000 mm up, else whole millimetres ("850 mm").
std::string friendly_mm(double mm);

// `value` rounded to `decimals` places the way the decimal text of the number rounds (ties to even
// on the number's exact value), so 0.1 + 0.2 rounded to 3 places is exactly 0.3.
double round_to(double value, int decimals);

}  // namespace tolvane::analysis
