// Joining and reading the small pieces of text the pages build messages from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

// The items with `separator` between them: {"a", "b"} and ", " give "a, b".
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Names as a sentence lists them: "a", "a and b", "a, b and c".
std::string join_names(const std::vector<std::string>& names);

// The whole number that `text` is (digits only, at most `max_digits` of them), or nothing.
std::optional<std::size_t> whole_number(std::string_view text, std::size_t max_digits = 9);

}  // namespace tolvane::text
