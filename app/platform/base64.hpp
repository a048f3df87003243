// Standard Base64 with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform {

std::string base64_encode(std::string_view bytes);

// Nothing when `text` is not standard padded Base64 (white space is not allowed either).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tolvane::platform
