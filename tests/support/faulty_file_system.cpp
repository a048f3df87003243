/*
 * Counts each file system call, passes it on to the real file system and makes the chosen one go
 * wrong. Every override first gives its name to faulted; when that returns true, raise throws a
 * std::system_error carrying `error`. write and close can still do real work before they throw. A
 * test sets fault and at before the calls it wants to disturb, and reads calls and trace
 * afterwards.
 */
#include "support/faulty_file_system.hpp"

#include <unistd.h>

#include <system_error>

namespace tolvane::testing {

bool FaultyFileSystem::faulted(const char* name) {
  // Held for the count, the trace and the decision, so two threads cannot both be call number
  // `at`. The real call runs after it is released.
  std::lock_guard lock(mutex_);
  ++calls;
  trace += std::to_string(calls) + ":" + name + " ";
  switch (fault) {
    case Fault::none: return false;
    case Fault::fail_from: return calls >= at;
    case Fault::stop:
      // _exit runs no destructors or exit handlers, so nothing tidies up what the earlier calls
      // left on disk, much as after a crash.
      if (calls == at) ::_exit(0);
      return false;
    // Covers fail and half. Counting starts at 1, so an `at` of 0 is never met here, while
    // fail_from with 0 fails from the first call on.
    default: return calls == at;
  }
}

void FaultyFileSystem::raise(const char* name) const {
  throw std::system_error(error, std::generic_category(), std::string("injected failure of ") + name);
}

// Stands first in a method, so a fault throws before the real call has any effect. It expands to a
// bare if, so no else may follow it.
#define TOLVANE_FAULT_POINT(name) \
  if (faulted(name)) raise(name)

platform::FileInfo FaultyFileSystem::info(const std::filesystem::path& path) {
  TOLVANE_FAULT_POINT("info");
  return real_.info(path);
}

platform::FileInfo FaultyFileSystem::info(Handle file) {
  TOLVANE_FAULT_POINT("info");
  return real_.info(file);
}

platform::FileInfo FaultyFileSystem::link_info(const std::filesystem::path& path) {
  TOLVANE_FAULT_POINT("link_info");
  return real_.link_info(path);
}

std::filesystem::path FaultyFileSystem::real_path(const std::filesystem::path& path) {
  TOLVANE_FAULT_POINT("real_path");
  return real_.real_path(path);
}

FaultyFileSystem::Handle FaultyFileSystem::create_new(const std::filesystem::path& path, unsigned mode) {
  TOLVANE_FAULT_POINT("create_new");
  return real_.create_new(path, mode);
}

FaultyFileSystem::Handle FaultyFileSystem::open_to_read(const std::filesystem::path& path) {
  TOLVANE_FAULT_POINT("open_to_read");
  return real_.open_to_read(path);
}

FaultyFileSystem::Handle FaultyFileSystem::open_to_append(const std::filesystem::path& path, unsigned mode) {
  TOLVANE_FAULT_POINT("open_to_append");
  return real_.open_to_append(path, mode);
}

std::size_t FaultyFileSystem::read(Handle file, char* buffer, std::size_t size) {
  TOLVANE_FAULT_POINT("read");
  return real_.read(file, buffer, size);
}

std::size_t FaultyFileSystem::read_at(Handle file, std::uint64_t offset, char* buffer, std::size_t size) {
  TOLVANE_FAULT_POINT("read_at");
  return real_.read_at(file, offset, buffer, size);
}

void FaultyFileSystem::write(Handle file, std::string_view bytes) {
  if (faulted("write")) {
    // Of five bytes two are written, of a single byte none; the caller gets the same exception
    // either way.
    if (fault == Fault::half) real_.write(file, bytes.substr(0, bytes.size() / 2));
    raise("write");
  }
  real_.write(file, bytes);
}

void FaultyFileSystem::set_times(Handle file, std::int64_t accessed_ns, std::int64_t modified_ns) {
  TOLVANE_FAULT_POINT("set_times");
  real_.set_times(file, accessed_ns, modified_ns);
}

void FaultyFileSystem::sync(Handle file) {
  TOLVANE_FAULT_POINT("sync");
  real_.sync(file);
}

void FaultyFileSystem::close(Handle file) {
  // A close that fails has still released the descriptor, as close(2) does.
  if (faulted("close")) {
    real_.close(file);
    raise("close");
  }
  real_.close(file);
}

void FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  TOLVANE_FAULT_POINT("rename");
  real_.rename(from, to);
}

void FaultyFileSystem::rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  TOLVANE_FAULT_POINT("rename_new");
  real_.rename_new(from, to);
}

// Under fail_from, a removal meant to tidy up after the first failure fails too, and the leftover
// stays in place.
void FaultyFileSystem::remove(const std::filesystem::path& path) {
  TOLVANE_FAULT_POINT("remove");
  real_.remove(path);
}

void FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
  TOLVANE_FAULT_POINT("sync_folder");
  real_.sync_folder(folder);
}

void FaultyFileSystem::create_folders(const std::filesystem::path& folder) {
  TOLVANE_FAULT_POINT("create_folders");
  real_.create_folders(folder);
}

void FaultyFileSystem::set_mode(const std::filesystem::path& path, unsigned mode) {
  TOLVANE_FAULT_POINT("set_mode");
  real_.set_mode(path, mode);
}

std::vector<std::string> FaultyFileSystem::list_folder(const std::filesystem::path& folder) {
  TOLVANE_FAULT_POINT("list_folder");
  return real_.list_folder(folder);
}

}  // namespace tolvane::testing
