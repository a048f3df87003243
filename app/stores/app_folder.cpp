#include "stores/app_folder.hpp"

#include "platform/user_folders.hpp"

namespace tolvane::stores {

std::filesystem::path tolvane_folder() {
  if (auto roaming = platform::app_data_folder()) return *roaming / "Tolvane";
  return platform::home_folder() / ".tolvane";
}

}  // namespace tolvane::stores
