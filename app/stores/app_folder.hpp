// Tolvane's own folder, which holds the configuration file and the diagnostics log.
#pragma once

#include <filesystem>

namespace tolvane::stores {

// "Tolvane" inside the roaming application-data folder when the environment names one
// ($APPDATA), else ".tolvane" in the user's home folder. Not created here.
std::filesystem::path tolvane_folder();

}  // namespace tolvane::stores
