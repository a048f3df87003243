#include "platform/safe_file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/secure_random.hpp"

namespace tolvane::platform {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string temporary_name_for(const std::filesystem::path& target) {
  static const char hex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char byte : secure_random_bytes(6)) {
    suffix += hex[byte >> 4];
    suffix += hex[byte & 15];
  }
  return "." + target.filename().string() + "." + suffix + ".tmp";
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("writing");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Creates a temporary file beside `target`, lets `fill` write it, flushes it, renames it over the
// target and flushes the folder. On any failure the temporary file goes and the target stays.
// A write killed before its rename leaves its temporary file behind; the next write of the same
// target clears such leftovers, so a user's folder does not collect them.
void remove_leftovers(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    bool ours = name.size() == prefix.size() + 12 + 4 && name.rfind(prefix, 0) == 0 && name.ends_with(".tmp") &&
                name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 12;
    if (ours) std::filesystem::remove(entry.path(), error);
  }
}

template <class Fill>
void replace_safely(const std::filesystem::path& target, mode_t mode, Fill fill) {
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  remove_leftovers(folder, target);
  std::filesystem::path temporary = folder / temporary_name_for(target);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("creating " + temporary.string());
  try {
    fill(fd);
    if (::fsync(fd) != 0) fail("flushing " + temporary.string());
    if (::close(fd) != 0) {
      fd = -1;
      fail("closing " + temporary.string());
    }
    fd = -1;
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("renaming over " + target.string());
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename is only durable once the folder itself is flushed.
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
}

}  // namespace

void write_file_safely(const std::filesystem::path& target, std::string_view bytes) {
  // A file that exists keeps its permissions (a private file stays private).
  struct stat existing {};
  mode_t mode = ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
  replace_safely(target, mode, [&](int fd) { write_all(fd, bytes); });
}

void copy_file_safely(const std::filesystem::path& source, const std::filesystem::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("opening " + source.string());
  struct stat info {};
  try {
    if (::fstat(in, &info) != 0) fail("reading the times of " + source.string());
    replace_safely(target, info.st_mode & 07777, [&](int out) {
      char buffer[1 << 16];
      for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          fail("reading " + source.string());
        }
        write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      // Times are set on the open copy before the rename, so the target never shows other times.
      const timespec times[2] = {info.st_atim, info.st_mtim};
      if (::futimens(out, times) != 0) fail("setting the times of the copy");
    });
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

}  // namespace tolvane::platform
