// The search behind the printer and preset search boxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::web {

// The names, in their given order, that contain every white-space-separated word of `query` as a
// substring, compared without regard to letter case (Unicode simple case folding for the common
// scripts, so "ÄRO" finds "Äro"); an empty query matches every name.
std::vector<std::string> match_names(const std::vector<std::string>& names, std::string_view query);

}  // namespace tolvane::web
