#include "stores/app_folder.hpp"

#include "platform/user_folders.hpp"

namespace tolvane::stores {

std::filesystem::path tolvane_folder() {
  if (auto roaming = platform::app_data_folder()) return *roaming / "Tolvane";
  return platform::home_folder() / ".tolvane";
}

void make_tolvane_folder_private(platform::FileSystem& files) {
  const std::filesystem::path folder = tolvane_folder();
  try {
    files.create_folders(folder);
    files.set_mode(folder, 0700);
  } catch (const std::system_error&) {
    return;
  }
  for (const char* name : {"config.json", "diagnostics.log"}) {
    try {
      if (files.link_info(folder / name).is_regular) files.set_mode(folder / name, 0600);
    } catch (const std::system_error&) {
    }
  }
}

}  // namespace tolvane::stores
