#include "stores/diagnostics_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/local_time.hpp"
#include "platform/safe_file_write.hpp"
#include "platform/stack_trace.hpp"
#include "stores/app_folder.hpp"

namespace tolvane::stores::diagnostics {
namespace {

#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

// Reading the log for the Diagnostics page never needs more than its tail; a file swollen by
// something else is not read whole.
constexpr std::size_t MAX_READ_BYTES = 4 * MAX_BYTES;

std::string event_line(std::string_view text) {
  std::string line = platform::format_local_time("%Y-%m-%d %H:%M:%S");
  line += "  ";
  line += text;
  line += LINE_END;
  return line;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the log");
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Keeps the newer half of the lines (by count; the odd line goes to the kept half) under the
// marker line. The cut goes by lines, so the first kept line may be the tail of an entry.
void trim(const std::filesystem::path& path) {
  std::string text = read_whole(path);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    lines.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  std::string kept(TRIM_MARKER);
  kept += LINE_END;
  for (std::size_t i = lines.size() / 2; i < lines.size(); ++i) kept += lines[i];
  platform::write_file_safely(path, kept);
}

void append(const std::string& chunk) noexcept {
  try {
    std::filesystem::path path = log_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per event, so that lines of two events do not interleave.
    ssize_t written = ::write(fd, chunk.data(), chunk.size());
    struct stat info {};
    bool too_big = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) > MAX_BYTES;
    ::close(fd);
    if (written >= 0 && too_big) trim(path);
  } catch (...) {
    // Logging is a convenience; the caller's work is not. The event is lost.
  }
}

std::string right_trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string exception_entry(std::string_view context, const std::string& type, const std::string& message) {
  std::string details = type + ": " + message;
  for (const std::string& frame : platform::current_stack_trace(2)) details += "\n" + frame;
  std::string entry = event_line(std::string("UNEXPECTED ERROR - ").append(context));
  std::istringstream lines(right_trimmed(details));
  for (std::string line; std::getline(lines, line);) {
    entry += "    ";
    entry += right_trimmed(line);
    entry += LINE_END;
  }
  return entry;
}

}  // namespace

std::filesystem::path log_path() { return tolvane_folder() / "diagnostics.log"; }

void log(std::string_view text) noexcept {
  try {
    append(event_line(text));
  } catch (...) {
  }
}

void log_exception(std::string_view context, const std::exception& error) noexcept {
  try {
    append(exception_entry(context, platform::current_exception_type_name(), error.what()));
  } catch (...) {
  }
}

void log_exception(std::string_view context, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    log_exception(context, caught);
  } catch (...) {
    try {
      append(exception_entry(context, platform::current_exception_type_name(), "(no message)"));
    } catch (...) {
    }
  }
}

std::string read_recent(std::size_t max_lines) noexcept {
  try {
    std::filesystem::path path = log_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    std::streamoff start = size > static_cast<std::streamoff>(MAX_READ_BYTES) ? size - MAX_READ_BYTES : 0;
    in.seekg(start);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (start > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);

    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (i > first) joined += '\n';
      joined += lines[i];
    }
    return joined;
  } catch (...) {
    return {};
  }
}

void clear() noexcept {
  try {
    std::filesystem::path path = log_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc);
  } catch (...) {
  }
}

}  // namespace tolvane::stores::diagnostics
