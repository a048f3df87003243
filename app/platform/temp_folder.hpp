// Scratch folders of Tolvane's own in the system's temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace tolvane::platform {

// Makes a new, empty folder in the system's temporary folder ($TMPDIR when set, else /tmp) whose
// name is `prefix` followed by random characters, readable only by this user. It never reuses a
// folder that exists, even one another program made a moment before. The caller removes it. Throws
// std::system_error when it cannot be made.
std::filesystem::path make_temp_folder(std::string_view prefix);

}  // namespace tolvane::platform
