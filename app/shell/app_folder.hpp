// Tolvane's own folder, which holds the configuration file and the diagnostics log.
#pragma once

#include <filesystem>

namespace tolvane::shell {

// "Tolvane" inside the roaming application-data folder when the environment names one
// ($APPDATA), else ".tolvane" in the user's home folder. Not created here.
std::filesystem::path tolvane_folder();

}  // namespace tolvane::shell
