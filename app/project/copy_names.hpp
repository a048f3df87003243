// The names of copies: "Vase (copy 3)" and on. A copy's number continues past the highest one any
// object of the same base already carries, so copies of copies never repeat a name. The numbers
// are read as digit strings of any length: a name is outside input, and "(copy 99999999999999999999)"
// must number on, not wrap or stop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project {

// The name without a trailing " (copy <digits>)".
std::string copy_base(std::string_view name);

// The names of `count` copies of the object named `name`: "<base> (copy <k>)" for k from one more
// than the highest k of any name in `existing` of that form (1 when there is none).
std::vector<std::string> copy_names(std::string_view name, int count, const std::vector<std::string>& existing);

}  // namespace tolvane::project
