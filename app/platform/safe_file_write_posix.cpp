#include "platform/safe_file_write.hpp"

#include <fcntl.h>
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

}  // namespace

void write_file_safely(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::filesystem::path temporary = folder / temporary_name_for(target);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("creating " + temporary.string());
  try {
    write_all(fd, bytes);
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

}  // namespace tolvane::platform
