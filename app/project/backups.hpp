// The per-project backups: every save and every restore first copies the project file, with its
// timestamps, into a "backups" folder beside it, named
// "<stem> - before <save|restore> <YYYY-MM-DD HH.MM.SS>[ (<n>)].3mf". The newest ten are kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace tolvane::project {

inline constexpr int BACKUP_KEEP = 10;

struct BackupEntry {
  std::string name;
  std::filesystem::path path;
  // When the version inside was last written, local "YYYY-MM-DD HH:MM" (copies keep timestamps).
  std::string version_saved;
};

class ProjectBackups {
 public:
  ProjectBackups(std::filesystem::path project, platform::FileSystem& files);

  std::filesystem::path folder() const;
  // Whether `name` is the name of a backup of this project (and of no other).
  bool is_backup_name(std::string_view name) const;

  // Copies the project file into the folder as a backup for `reason` ("save" or "restore") made
  // at `now`, and returns its path. Throws ProjectError "Could not write the safety backup ...";
  // nothing else has then changed.
  std::filesystem::path write(std::string_view reason, std::chrono::system_clock::time_point now =
                                                           std::chrono::system_clock::now()) const;
  // Keeps at most BACKUP_KEEP backups: every one named in `spared` (the one just written, the one
  // just restored: the messages name them), then the newest of the others; the rest are deleted.
  // Failures are not the caller's problem; false tells that something could not be listed or
  // deleted, so that the caller may try once more later.
  bool prune(const std::vector<std::string>& spared = {}) const;

  // The backups, newest first by the stamp in their names and then by counter.
  std::vector<BackupEntry> list() const;

 private:
  // Whether "backups" is a symbolic link: then nothing is written, listed, restored or pruned there.
  bool folder_is_a_link() const;
  // The listing; `complete` turns false when a backup could not be examined.
  std::vector<BackupEntry> list(bool& complete) const;

  std::filesystem::path project_;
  std::string stem_;
  platform::FileSystem& files_;
};

}  // namespace tolvane::project
