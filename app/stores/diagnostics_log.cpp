#include "stores/diagnostics_log.hpp"

#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/file_system.hpp"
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

// Reading the log never needs more than its tail; a file swollen by something else is not read
// whole.
constexpr std::size_t MAX_READ_BYTES = 4 * MAX_BYTES;

std::string event_line(std::string_view text) {
  std::string line = platform::format_local_time("%Y-%m-%d %H:%M:%S");
  line += "  ";
  line += text;
  line += LINE_END;
  return line;
}

// The last MAX_READ_BYTES of the log at most (all of it when shorter), from the start of a line.
std::string read_tail(const std::filesystem::path& path) {
  platform::FileReader in(platform::system_file_system(), path);
  std::uint64_t size = in.size();
  std::uint64_t start = size > MAX_READ_BYTES ? size - MAX_READ_BYTES : 0;
  std::string text(static_cast<std::size_t>(size - start), '\0');
  in.read_exactly_at(start, text.data(), text.size());
  if (start > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  return text;
}

// Keeps the newer half of the lines (by count; the odd line goes to the kept half) under the
// marker line. The cut goes by lines, so the first kept line may be the tail of an entry.
void trim(const std::filesystem::path& path) {
  std::string text = read_tail(path);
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
  platform::write_own_file_safely(path, kept);
}

void append(const std::string& chunk) noexcept {
  try {
    platform::FileSystem& files = platform::system_file_system();
    std::filesystem::path path = log_path();
    make_tolvane_folder_private(files);
    platform::FileSystem::Handle log = -1;
    try {
      log = files.open_to_append(path, 0600);
    } catch (const std::system_error&) {
      // A link planted where the log belongs (the open does not follow it) is replaced by the
      // log, never written through.
      if (!files.link_info(path).is_link) throw;
      platform::write_own_file_safely(path, "", files);
      log = files.open_to_append(path, 0600);
    }
    bool too_big = false;
    try {
      // One write per event, so that lines of two events do not interleave.
      files.write(log, chunk);
      too_big = files.info(log).size > MAX_BYTES;
    } catch (...) {
    }
    files.close(log);
    if (too_big) trim(path);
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

void log_refusal(std::string_view text) noexcept { log_refusal(text, std::chrono::steady_clock::now()); }

void log_refusal(std::string_view text, std::chrono::steady_clock::time_point now) noexcept {
  struct Minute {
    std::chrono::steady_clock::time_point began;
    int written = 0;
    long left_out = 0;
  };
  // Kept per log file, so that a log in another folder (each test's own) starts afresh.
  static std::mutex mutex;
  static std::map<std::filesystem::path, Minute> minutes;
  try {
    std::string lines;
    {
      std::lock_guard guard(mutex);
      auto& [minute_began, written, left_out] = minutes[log_path()];
      if (written == 0 || now - minute_began >= std::chrono::minutes(1)) {
        if (left_out > 0)
          lines = event_line(std::to_string(left_out) + " more refused request" + (left_out == 1 ? " was" : "s were") +
                             " left out of this log in the minute before, to keep it readable.");
        minute_began = now;
        written = 0;
        left_out = 0;
      }
      if (written >= MAX_REFUSALS_PER_MINUTE) {
        ++left_out;
        if (lines.empty()) return;
      } else {
        ++written;
        std::string_view cut = text;
        if (cut.size() > MAX_REFUSAL_CHARACTERS) {
          cut = cut.substr(0, MAX_REFUSAL_CHARACTERS);
          // Never end inside a character.
          while (!cut.empty() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80) cut.remove_suffix(1);
        }
        lines += event_line(std::string(cut) + (cut.size() < text.size() ? " (cut)" : ""));
      }
    }
    append(lines);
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
    // A log trimmed while it is read shows nothing this time.
    std::string text = read_tail(log_path());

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
    make_tolvane_folder_private(platform::system_file_system());
    platform::write_own_file_safely(path, "");
  } catch (...) {
  }
}

}  // namespace tolvane::stores::diagnostics
