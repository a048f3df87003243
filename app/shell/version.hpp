#pragma once

namespace tolvane::shell {

// The program's version; also the installer's and the file's version.
inline constexpr const char* VERSION = "1.0.1";

}  // namespace tolvane::shell
