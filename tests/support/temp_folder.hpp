// A fresh folder for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace tolvane::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points $APPDATA at a fresh folder for the test's lifetime, so Tolvane's own folder (and with it
// the diagnostics log) is the test's own; restores the former value afterwards.
class TempAppData {
 public:
  TempAppData();
  ~TempAppData();
  std::filesystem::path tolvane_folder() const { return folder_.path() / "Tolvane"; }
  std::filesystem::path log_file() const { return tolvane_folder() / "diagnostics.log"; }

 private:
  TempFolder folder_;
  bool had_value_ = false;
  std::string former_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tolvane::testing
