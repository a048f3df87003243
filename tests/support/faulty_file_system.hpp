// A file system that does what the system's does until a chosen call, and there fails, writes
// only half, or ends the process - so a test can walk every call of a save, a restore or a load
// and check what is left of the user's file, and what the user is told, each time.
#pragma once

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/file_system.hpp"

namespace tolvane::testing {

class FaultyFileSystem : public platform::FileSystem {
 public:
  enum class Fault {
    none,
    fail,        // call number `at` fails with `error`, doing nothing
    half,        // a write at call `at` writes half its bytes, then fails; other calls fail
    stop,        // the process ends at call `at` with exit code 0, doing nothing
    fail_from,   // call `at` and every call after it fail
  };

  Fault fault = Fault::none;
  int at = 0;
  int error = ENOSPC;
  // Calls counted so far, the first being 1.
  int calls = 0;
  // The names of the calls in order, for failure messages.
  std::string trace;

  platform::FileInfo info(const std::filesystem::path& path) override;
  platform::FileInfo info(Handle file) override;
  platform::FileInfo link_info(const std::filesystem::path& path) override;
  std::filesystem::path real_path(const std::filesystem::path& path) override;
  Handle create_new(const std::filesystem::path& path, unsigned mode) override;
  Handle open_to_read(const std::filesystem::path& path) override;
  Handle open_to_append(const std::filesystem::path& path, unsigned mode) override;
  std::size_t read(Handle file, char* buffer, std::size_t size) override;
  std::size_t read_at(Handle file, std::uint64_t offset, char* buffer, std::size_t size) override;
  void write(Handle file, std::string_view bytes) override;
  void set_times(Handle file, std::int64_t accessed_ns, std::int64_t modified_ns) override;
  void sync(Handle file) override;
  void close(Handle file) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void remove(const std::filesystem::path& path) override;
  void sync_folder(const std::filesystem::path& folder) override;
  void create_folders(const std::filesystem::path& folder) override;
  void set_mode(const std::filesystem::path& path, unsigned mode) override;
  std::vector<std::string> list_folder(const std::filesystem::path& folder) override;

 private:
  // Counts the call; true when it is to fail (after a stop, it never returns). A load reads its
  // entries on several threads, so the count is kept under a lock.
  bool faulted(const char* name);
  std::mutex mutex_;
  [[noreturn]] void raise(const char* name) const;
  platform::FileSystem& real_ = platform::system_file_system();
};

}  // namespace tolvane::testing
