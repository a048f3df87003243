#include "platform/safe_file_write.hpp"

#include <functional>
#include <string>
#include <system_error>

#include "platform/secure_random.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t SUFFIX_HEX_DIGITS = 12;

std::string temporary_name_for(const fs::path& target) {
  static const char hex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char byte : secure_random_bytes(SUFFIX_HEX_DIGITS / 2)) {
    suffix += hex[byte >> 4];
    suffix += hex[byte & 15];
  }
  return "." + target.filename().string() + "." + suffix + ".tmp";
}

// Temporary files of earlier writes of `target` that were killed before their rename; a user's
// folder must not collect them. Clearing them is best effort.
void remove_leftovers(FileSystem& files, const fs::path& folder, const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  std::vector<std::string> names;
  try {
    names = files.list_folder(folder);
  } catch (const std::system_error&) {
    return;
  }
  for (const std::string& name : names) {
    bool ours = name.size() == prefix.size() + SUFFIX_HEX_DIGITS + 4 && name.starts_with(prefix) &&
                name.ends_with(".tmp") &&
                name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + SUFFIX_HEX_DIGITS;
    if (!ours) continue;
    try {
      files.remove(folder / name);
    } catch (const std::system_error&) {
    }
  }
}

bool names_nothing(const std::system_error& error) {
  return error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory;
}

// The file a write of `target` replaces: `target` itself, or the file a symbolic link there leads
// to (renaming over the link would put a new file in the link's place and leave the real one as
// it was). Nothing at `target` yet: `target`, to be created.
fs::path destination_of(FileSystem& files, const fs::path& target, bool through_links) {
  FileInfo own;
  try {
    own = files.link_info(target);
  } catch (const std::system_error& error) {
    if (names_nothing(error)) return target;
    throw;
  }
  fs::path destination = target;
  FileInfo info = own;
  if (own.is_link && !through_links) return target;  // the link itself is replaced
  if (own.is_link) {
    try {
      destination = files.real_path(target);
      info = files.info(destination);
    } catch (const std::system_error& error) {
      if (!names_nothing(error)) throw;
      throw NotAFile(std::errc::no_such_file_or_directory,
                     target.filename().string() + " is a link to a file that does not exist, so Tolvane does not write it");
    }
  }
  if (!info.is_regular)
    throw NotAFile(info.is_folder ? std::errc::is_a_directory : std::errc::invalid_argument,
                   target.filename().string() + " is " + (info.is_folder ? "a folder" : "not a file (a device or a pipe)") +
                       ", so Tolvane does not put a file in its place");
  return destination;
}

// Creates a temporary file beside the file `target` names, lets `fill` write it, flushes it,
// renames it over that file and flushes the folder. On any failure the temporary file goes and the
// target stays.
void replace_safely(FileSystem& files, const fs::path& named, unsigned mode,
                    const std::function<void(FileSystem::Handle)>& fill, bool through_links = true) {
  const fs::path target = destination_of(files, named, through_links);
  fs::path folder = target.parent_path().empty() ? "." : target.parent_path();
  remove_leftovers(files, folder, target);
  fs::path temporary = folder / temporary_name_for(target);
  FileSystem::Handle file = files.create_new(temporary, mode);
  bool open = true;
  try {
    fill(file);
    files.sync(file);
    open = false;
    files.close(file);
    files.rename(temporary, target);
  } catch (...) {
    if (open) {
      try {
        files.close(file);
      } catch (const std::system_error&) {
      }
    }
    try {
      files.remove(temporary);
    } catch (const std::system_error&) {
    }
    throw;
  }
  // The rename is only durable once the folder itself is flushed; the new file is in place
  // either way, so a failure here is not the write's failure.
  try {
    files.sync_folder(folder);
  } catch (const std::system_error&) {
  }
}

}  // namespace

NotAFile::NotAFile(std::errc code, const std::string& message)
    : std::system_error(std::make_error_code(code), message), message_(message) {}

void write_file_safely(const fs::path& target, std::string_view bytes, FileSystem& files) {
  // A file that exists keeps its permissions (a private file stays private).
  unsigned mode = 0644;
  try {
    FileInfo existing = files.info(target);
    mode = existing.mode;
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::no_such_file_or_directory) throw;
  }
  replace_safely(files, target, mode, [&](FileSystem::Handle file) { files.write(file, bytes); });
}

void write_own_file_safely(const fs::path& target, std::string_view bytes, FileSystem& files) {
  replace_safely(files, target, 0600, [&](FileSystem::Handle file) { files.write(file, bytes); }, false);
}

void copy_file_safely(const fs::path& source, const fs::path& target, FileSystem& files) {
  FileSystem::Handle in = files.open_to_read(source);
  try {
    FileInfo info = files.info(source);
    replace_safely(files, target, info.mode, [&](FileSystem::Handle out) {
      std::string buffer(1 << 20, '\0');
      while (std::size_t n = files.read(in, buffer.data(), buffer.size()))
        files.write(out, std::string_view(buffer.data(), n));
      // Times are set on the open copy before the rename, so the target never shows other times.
      files.set_times(out, info.accessed_ns, info.modified_ns);
    });
  } catch (...) {
    try {
      files.close(in);
    } catch (const std::system_error&) {
    }
    throw;
  }
  // The copy is in place; the source was only read, so a failing close changes nothing.
  try {
    files.close(in);
  } catch (const std::system_error&) {
  }
}

}  // namespace tolvane::platform
