/*
 * Gives a test its own files: a uniquely named folder deleted when its object dies, and an APPDATA
 * that points into such a folder until the former value returns.
 */
#include "support/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvane::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  // mkdtemp fills in the six X's inside this very string, so path_ may be taken from it only
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TempAppData::TempAppData() {
  if (const char* value = std::getenv("APPDATA")) {
    had_value_ = true;
    former_ = value;
  }
  setenv("APPDATA", folder_.path().c_str(), 1);
}

// Runs before folder_ is destroyed, so APPDATA stops naming the folder before it is deleted.
TempAppData::~TempAppData() {
  if (had_value_) {
    setenv("APPDATA", former_.c_str(), 1);
  } else {
    unsetenv("APPDATA");
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tolvane::testing
