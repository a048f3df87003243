#include "analysis/preflight_words.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "text/number_text.hpp"

namespace tolvane::analysis {
namespace {

// Rounding half to even is the floating-point default; nearbyint keeps to it without raising.
double to_even(double value) { return std::nearbyint(value); }

// `value` with `decimals` decimals, trailing zeros and a trailing point dropped, never "-0".
std::string decimals_text(double value, int decimals) {
  std::string text = text::fixed_decimals(value, decimals);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

}  // namespace

std::string plain_decimal(double value) {
  char buffer[400];  // the longest fixed form of a double
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(buffer, end) : text::shortest_number(value);
  return text == "-0" ? "0" : text;
}

std::string whole_number(double value) { return decimals_text(to_even(value), 0); }

std::string whole_mm(double mm) { return whole_number(mm); }

MmTexts mm_against(double limit, std::initializer_list<double> measured) {
  MmTexts texts;
  // Six decimals always tell apart the differences the checks warn about (more than 1e-6 mm).
  for (int decimals = 0; decimals <= 6; ++decimals) {
    texts.limit = decimals_text(decimals == 0 ? to_even(limit) : limit, decimals);
    texts.measured.clear();
    for (double value : measured) texts.measured.push_back(decimals_text(decimals == 0 ? to_even(value) : value, decimals));
    if (std::find(texts.measured.begin(), texts.measured.end(), texts.limit) == texts.measured.end()) break;
  }
  return texts;
}

std::string gap_mm(double mm) {
  std::string text = whole_mm(mm);
  return text == "0" ? decimals_text(mm, 1) : text;
}

std::string area_words(double mm2) {
  if (mm2 >= 100) {
    const double cm2 = mm2 / 100;
    const std::string shown = cm2 >= 10 ? whole_number(cm2) : decimals_text(cm2, 1);
    return "about " + shown + (shown == "1" ? " square centimetre" : " square centimetres");
  }
  const double fives = std::max(5.0, to_even(mm2 / 5) * 5);
  return "about " + whole_number(fives) + " square millimetres";
}

std::string overhang_heights(double lowest, double highest) {
  const double low = std::max(0.0, to_even(lowest));
  const double high = std::max(0.0, to_even(highest));
  if (high == 0) return "right at the plate";
  if (low == 0) return "from the plate up to " + whole_mm(high) + " mm above it";
  if (high - low <= 1) return "about " + whole_mm(low) + " mm above the plate";
  return "between " + whole_mm(low) + " and " + whole_mm(high) + " mm above the plate";
}

}  // namespace tolvane::analysis
