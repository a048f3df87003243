// Numbers as text in the one form that files, G-code and sentences use, whatever the user's
// locale: a point before the decimals and no grouping. The C library's printf and strtod follow
// the process's numeric locale (a German desktop would make "0,30" of 0.3 and read "12,3" as 12),
// so numbers are written and read with std::to_chars and std::from_chars only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::text {

// `value` with exactly `decimals` decimals, as printf's "%.*f" would write it in the C locale.
std::string fixed_decimals(double value, int decimals);

// `value` as printf's "%g" would write it in the C locale: at most six significant digits, no
// trailing zeros ("150", "0.5", "1e+07").
std::string general_number(double value);

// The shortest text that reads back as exactly `value` ("0.1", "1e+20").
std::string shortest_number(double value);

// The number that the whole of `text` is, in the one form files, forms and sentences share: a
// sign, digits with or without a point and decimals, and an exponent, all but the digits optional.
// Nothing for anything else, so that no reader finds a number in "nan", "inf", "0x10" or
// "25 EUR", nor one a double cannot hold ("1e-400" is not silently 0). White space around the
// number is the caller's to allow or not.
std::optional<double> plain_number(std::string_view text);

// Whether `text`, with white space around it, is a plain number followed by "%" where
// `percent_allowed` lets it be.
bool is_plain_number(std::string_view text, bool percent_allowed);

}  // namespace tolvane::text
