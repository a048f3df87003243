// Numbers as the pre-flight warnings say them: few digits, rounded the way a listener expects,
// and never a number that contradicts the sentence it stands in.
#pragma once

#include <optional>
#include <string>
#include <initializer_list>
#include <vector>

namespace tolvane::analysis {

// Whole millimetres, rounded half to even ("250", "0"); never "-0".
std::string whole_mm(double mm);

// A limit and the measurements compared with it. Whole millimetres, unless a measurement would
// read the same as the limit: then all of them with one decimal (a trailing ".0" dropped), and
// more decimals only while one still reads the same, so that "reaches 250.3 mm, but ... up to
// 250 mm" never reads "250 ... 250".
struct MmTexts {
  std::string limit;
  std::vector<std::string> measured;
};
MmTexts mm_against(double limit, std::initializer_list<double> measured);

// A gap between objects: whole millimetres, or one decimal when that would read "0".
std::string gap_mm(double mm);

// An area in square millimetres as words: "about 1.5 square centimetres", "about 1 square
// centimetre", "about 10 square millimetres".
std::string area_words(double mm2);

// Where an overhang lies, from its lowest and highest underside: "right at the plate", "from the
// plate up to 12 mm above it", "about 20 mm above the plate", "between 5 and 30 mm above the plate".
std::string overhang_heights(double lowest, double highest);

// A number as the file gave it, in the shortest form that reads back as the same number and
// without an exponent: "45", "52.5", "0.00001".
std::string plain_decimal(double value);

// An angle or ratio in whole numbers, rounded half to even; never "-0".
std::string whole_number(double value);

}  // namespace tolvane::analysis
