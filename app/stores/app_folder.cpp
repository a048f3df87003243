#include "stores/app_folder.hpp"

#include <mutex>
#include <set>

#include "platform/user_folders.hpp"

namespace tolvane::stores {

std::filesystem::path tolvane_folder() {
  if (auto roaming = platform::app_data_folder()) return *roaming / "Tolvane";
  return platform::home_folder() / ".tolvane";
}

void make_tolvane_folder_private(platform::FileSystem& files) {
  const std::filesystem::path folder = tolvane_folder();
  // The permissions are set once per folder and process (every log line comes here); the folder
  // is made again whenever it has gone.
  static std::mutex mutex;
  static std::set<std::filesystem::path> done;
  try {
    files.create_folders(folder);
    std::lock_guard guard(mutex);
    if (!done.insert(folder).second) return;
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
