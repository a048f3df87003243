// Where the operating system keeps a user's files.
#pragma once

#include <filesystem>
#include <optional>

namespace tolvane::platform {

// The user's home folder: $HOME, else the account's entry in the password database.
std::filesystem::path home_folder();

// The roaming application-data folder when the environment names one ($APPDATA, as on Windows),
// else nothing. Read afresh on every call so a test can point it at a folder of its own.
std::optional<std::filesystem::path> app_data_folder();

// The user's Documents folder: XDG_DOCUMENTS_DIR of the user-dirs file when it names one, else
// "Documents" in the home folder.
std::filesystem::path documents_folder();

// Where programs keep data of this user on this machine that is not configuration (what Windows
// calls %LOCALAPPDATA%): $XDG_DATA_HOME when set, else ~/.local/share.
std::filesystem::path local_data_folder();

// Where the slicers keep their settings and presets (what Windows calls %APPDATA%): $APPDATA when
// set, else $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path slicer_data_folder();

}  // namespace tolvane::platform
