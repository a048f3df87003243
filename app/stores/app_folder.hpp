// Tolvane's own folder, which holds the configuration file and the diagnostics log.
#pragma once

#include <filesystem>

#include "platform/file_system.hpp"

namespace tolvane::stores {

// "Tolvane" inside the roaming application-data folder when the environment names one
// ($APPDATA), else ".tolvane" in the user's home folder. Not created here.
std::filesystem::path tolvane_folder();

// Creates Tolvane's folder when it is missing and makes it private (0700), its configuration and
// log too (0600): they hold recent paths and printer addresses. Called before each write there;
// the permissions are set by the first call of the process (the program's first log line at
// start), later calls only make the folder again if it has gone. Failures are left to the write.
void make_tolvane_folder_private(platform::FileSystem& files);

}  // namespace tolvane::stores
