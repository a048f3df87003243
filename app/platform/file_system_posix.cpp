/*
 * Implements FileSystem with direct POSIX calls. Each method makes its system call and hands a
 * failure to one helper, which turns errno into the std::system_error the interface promises. The
 * three ways of examining a file share one conversion into FileInfo. Handles are plain file
 * descriptors that the caller must close; the object keeps no state of its own, so a single
 * instance serves the whole process.
 */
#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace tolvane::platform {
namespace {

// Reads errno at the moment of the throw, so callers that clean up first must put the saved value
// back. The generic category is what lets a caught code compare equal to std::errc values such as
// file_exists.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

timespec timespec_of(std::int64_t ns) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(ns / 1000000000);
  time.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder, which futimens
  // rejects. For -1 ns the parts are 0 s and -1 ns, and borrowing a second makes them -1 s and
  // 999999999 ns.
  if (time.tv_nsec < 0) {
    time.tv_nsec += 1000000000;
    time.tv_sec -= 1;
  }
  return time;
}

FileInfo info_of(const struct stat& status) {
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
  // the three flags report instead.
  return {static_cast<unsigned>(status.st_mode & 07777), nanoseconds(status.st_atim), nanoseconds(status.st_mtim),
          static_cast<std::uintmax_t>(status.st_size), S_ISREG(status.st_mode), S_ISDIR(status.st_mode),
          S_ISLNK(status.st_mode)};
}

class PosixFileSystem final : public FileSystem {
 public:
  FileInfo info(const std::filesystem::path& path) override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail("examining " + path.string());
    return info_of(status);
  }

  FileInfo info(Handle file) override {
    struct stat status {};
    if (::fstat(file, &status) != 0) fail("examining an open file");
    return info_of(status);
  }

  FileInfo link_info(const std::filesystem::path& path) override {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) fail("examining " + path.string());
    return info_of(status);
  }

  std::filesystem::path real_path(const std::filesystem::path& path) override {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) fail("following the links of " + path.string());
    std::filesystem::path real(resolved);
    std::free(resolved);
    return real;
  }

  Handle create_new(const std::filesystem::path& path, unsigned mode) override {
    // O_EXCL makes the call fail if the name exists, even as a dangling link. Under umask 022 a
    // requested 0664 is created as 0644 until fchmod below restores it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) fail("creating " + path.string());
    // The umask may have taken bits away; a copy keeps exactly the original's.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      // The cleanup calls can overwrite errno, so the reason fchmod failed is kept for the
      // message. Removing the file leaves nothing half made under the name.
      int saved = errno;
      ::close(fd);
      ::unlink(path.c_str());
      errno = saved;
      fail("setting the permissions of " + path.string());
    }
    return fd;
  }

  Handle open_to_read(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("opening " + path.string());
    return fd;
  }

  Handle open_to_append(const std::filesystem::path& path, unsigned mode) override {
    // O_NOFOLLOW concerns only the last part of the path; links among its folders are still
    // followed. Unlike create_new, the umask still applies to the mode here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) fail("opening " + path.string() + " to add to it");
    return fd;
  }

  std::size_t read(Handle file, char* buffer, std::size_t size) override {
    while (true) {
      ssize_t n = ::read(file, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that arrives before any byte was read is no failure, so the read is tried again.
      if (errno != EINTR) fail("reading");
    }
  }

  std::size_t read_at(Handle file, std::uint64_t offset, char* buffer, std::size_t size) override {
    // A larger offset would turn negative in the cast to off_t. No file reaches that far, so it
    // counts as past the end.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    while (true) {
      ssize_t n = ::pread(file, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) fail("reading");
    }
  }

  void write(Handle file, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t written = ::write(file, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("writing");
      }
      // The system may take only part: if 4 of 10 bytes were written, the loop goes on with the
      // remaining 6.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void set_times(Handle file, std::int64_t accessed_ns, std::int64_t modified_ns) override {
    const timespec times[2] = {timespec_of(accessed_ns), timespec_of(modified_ns)};
    if (::futimens(file, times) != 0) fail("setting the times of a copy");
  }

  void sync(Handle file) override {
    if (::fsync(file) != 0) fail("flushing a file to the disk");
  }

  void close(Handle file) override {
    // Not retried after EINTR: Linux has already released the descriptor, and another thread may
    // have been given its number.
    if (::close(file) != 0) fail("closing a file");
  }

  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("renaming over " + to.string());
  }

  void rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // EINVAL and ENOSYS mean the flag or the call is not supported. Other errors, file_exists and
    // cross_device_link among them, are the final answer.
    if (errno != EINVAL && errno != ENOSYS) fail("moving " + from.string() + " to " + to.string());
    // A file system without the flag: a second name that cannot replace anything, then the first
    // name goes. (Files only, which is all this moves.)
    if (::link(from.c_str(), to.c_str()) != 0) fail("moving " + from.string() + " to " + to.string());
    // Until this succeeds the file has both names, so a failure here is reported with `to` already
    // in place.
    if (::unlink(from.c_str()) != 0) fail("removing " + from.string() + " after moving it");
  }

  void remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) fail("removing " + path.string());
  }

  void sync_folder(const std::filesystem::path& folder) override {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("opening the folder " + folder.string());
    // A rename changes the folder's entries, not the file's data, so it is the folder itself that
    // is flushed.
    int result = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (result != 0) fail("flushing the folder " + folder.string());
  }

  void create_folders(const std::filesystem::path& folder) override {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists is not an error.
    if (error) throw std::system_error(error, "creating the folder " + folder.string());
  }

  void set_mode(const std::filesystem::path& path, unsigned mode) override {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) fail("reading " + path.string());
    // chmod would follow the link and change its target.
    if (S_ISLNK(seen.st_mode)) return;
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) fail("setting the permissions of " + path.string());
  }

  std::vector<std::string> list_folder(const std::filesystem::path& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) fail("listing the folder " + folder.string());
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // start at zero.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    int saved = errno;
    ::closedir(dir);
    if (saved != 0) {
      errno = saved;
      fail("listing the folder " + folder.string());
    }
    return names;
  }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tolvane::platform
