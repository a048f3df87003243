/*
 * Extracts two things from the slicer's settings text: its version, and the installed models with
 * their variants. installed_version and installed_models each load the file afresh through
 * settings_text and pass the text to version_in or models_in, which do no file access themselves.
 * Both parsers walk the text with for_each_line and copy what they keep into strings, so their
 * results outlive the text.
 */
#include "prusa/slicer_settings_file.hpp"

#include <stdexcept>
#include <system_error>

#include "text/utf8.hpp"

namespace tolvane::prusa {
namespace {

// The slicer's settings file is a few hundred kilobytes at most; a far bigger one is not its own.
constexpr std::uintmax_t MAX_SETTINGS_BYTES = 16 * 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_model_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

// Calls `each` with every line of `text`, without its line end.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  // A newline at the very end yields no extra empty line, while blank lines in between are passed
  // on: "a\r\n\nb" gives "a", "" and "b".
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
  }
}

// The settings file's text, or empty when there is none to read: a missing or unreadable file
// narrows nothing.
std::string settings_text(const std::filesystem::path& user_root, platform::FileSystem& files) {
  // With an empty root the path would be the bare file name, looked up in the current folder.
  if (user_root.empty()) return {};
  try {
    std::string text = platform::read_whole_file(files, user_root / SETTINGS_FILE, MAX_SETTINGS_BYTES);
    return text::is_valid_utf8(text) ? text : text::to_valid_utf8(text);
  } catch (const std::system_error&) {
  } catch (const std::length_error&) {
  }
  return {};
}

}  // namespace

std::string version_in(std::string_view settings_text) {
  constexpr std::string_view PREFIX = "version = ";
  std::string version;
  bool found = false;
  for_each_line(settings_text, [&](std::string_view line) {
    // The first matching line wins, whatever section it stands in, and it must match from its
    // first column. "version = 2.8.0 beta" gives "2.8.0".
    if (found || !line.starts_with(PREFIX)) return;
    found = true;
    line.remove_prefix(PREFIX.size());
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    version = line.substr(0, end);
  });
  return version;
}

InstalledModels models_in(std::string_view settings_text) {
  constexpr std::string_view MODEL = "model:";
  InstalledModels models;
  bool inside = false;
  for_each_line(settings_text, [&](std::string_view raw) {
    std::string_view line = trimmed(raw);
    if (line.starts_with('[')) {
      // Each header sets the flag anew, so model lines under any other section are skipped.
      inside = line == "[vendor:PrusaResearch]";
      return;
    }
    if (!inside || !line.starts_with(MODEL)) return;
    line.remove_prefix(MODEL.size());
    std::size_t end = 0;
    while (end < line.size() && is_model_id_char(line[end])) ++end;
    std::string_view id = line.substr(0, end);
    std::string_view rest = trimmed(line.substr(end));
    // "model:MK3 S = 0.4" leaves "S = 0.4" after the id and is dropped, rather than stored under a
    // shortened id.
    if (id.empty() || !rest.starts_with('=')) return;
    rest.remove_prefix(1);
    std::vector<std::string>& variants = models[std::string(id)];
    // A repeated model replaces its earlier variants instead of adding to them. "0.4;;0.6;" gives
    // two variants; nothing after the equals sign leaves the model listed with none.
    variants.clear();
    while (!rest.empty()) {
      std::size_t semicolon = rest.find(';');
      std::string_view variant = trimmed(rest.substr(0, semicolon));
      if (!variant.empty()) variants.emplace_back(variant);
      rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
    }
  });
  return models;
}

std::string installed_version(const std::filesystem::path& user_root, platform::FileSystem& files) {
  return version_in(settings_text(user_root, files));
}

InstalledModels installed_models(const std::filesystem::path& user_root, platform::FileSystem& files) {
  return models_in(settings_text(user_root, files));
}

}  // namespace tolvane::prusa
