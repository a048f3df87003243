/*
 * Finds a program by walking the numbered folders of /proc, trying each process's exe link first
 * and its command line second. The wanted name and the found ones pass through the same
 * normalising function, so they compare as equals.
 */
#include "platform/process_list.hpp"

#include "text/utf8.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::platform {

std::string comparable_program_name(std::string_view name) {
  // Both separators count, so "C:\Apps\Studio.EXE" becomes "studio".
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string lower = text::ascii_lower(name);
  // A deleted program file shows as "name (deleted)" in /proc.
  if (lower.size() > 10 && lower.ends_with(" (deleted)")) lower.resize(lower.size() - 10);
  // The length check keeps a bare ".exe" from becoming empty.
  if (lower.size() > 4 && lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  return lower;
}

bool program_running(std::string_view program_name) {
  const std::string wanted = comparable_program_name(program_name);
  // A name ending in a slash comes out empty and matches nothing.
  if (wanted.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code ignored;
    std::filesystem::path program = std::filesystem::read_symlink(entry.path() / "exe", ignored);
    // The link of another user's process may be unreadable; the command line is then still tried.
    if (!ignored && comparable_program_name(program.string()) == wanted) return true;
    std::ifstream command_line(entry.path() / "cmdline", std::ios::binary);
    std::string first_word;
    // Arguments in cmdline are separated by zero bytes; kernel threads have none.
    std::getline(command_line, first_word, '\0');
    if (!first_word.empty() && comparable_program_name(first_word) == wanted) return true;
  }
  return false;
}

}  // namespace tolvane::platform
