// Random bytes from the operating system's secure source, for keys and tokens.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::platform {

// `count` bytes fit for secrets. Throws std::runtime_error when no secure source answers.
std::string secure_random_bytes(std::size_t count);

}  // namespace tolvane::platform
