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

// The shortest text that reads back as exactly `value` ("0.1", "1e+20").
std::string shortest_number(double value);

// The number at the start of `text` as strtod reads it in the C locale: white space and a "+" may
// come first and whatever follows the number is left; nothing when no number begins there.
std::optional<double> leading_number(std::string_view text);

}  // namespace tolvane::text
