// The program's version; also the installer's and the file's version.
#pragma once

namespace tolvane {

inline constexpr const char* VERSION = "1.0.1";

}  // namespace tolvane
