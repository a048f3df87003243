// Finding a short marker in a text of hundreds of megabytes (a project's model) at memory speed.
// std::string_view::find and memmem look at a byte at a time once the first byte is common, as
// "<" is in XML; this looks at sixteen positions at a time for the first two bytes together.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane::text {

// The offset of the first `needle` in `text` at or after `from`, or npos; as text.find(needle,
// from). An empty needle is found at `from` (when from <= size).
std::size_t fast_find(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace tolvane::text
