// Where the running program lives, for the files installed beside it.
#pragma once

#include <filesystem>

namespace tolvane::platform {

// The folder that holds the running executable.
std::filesystem::path program_folder();

}  // namespace tolvane::platform
