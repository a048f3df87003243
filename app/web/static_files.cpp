/*
 * Finds a static file by comparing the requested name with the entries of one folder, then reads
 * it whole into memory with a content type chosen from its suffix. The folder and the matching
 * entry are both made canonical first, so the containment test compares real locations.
 */
#include "web/static_files.hpp"

#include <fstream>
#include <sstream>

#include "platform/program_location.hpp"

namespace tolvane::web {
namespace {

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole path components: with the folder /a/static, /a/static/x.css lies inside, while
  // /a/static2/x.css and the folder itself do not.
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

}  // namespace

std::filesystem::path default_static_dir() { return platform::program_folder() / "static"; }

std::string static_content_type(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends_with(".css")) return "text/css";
  if (ends_with(".js")) return "text/javascript";
  return "application/octet-stream";
}

std::optional<StaticFile> find_static_file(const std::filesystem::path& static_dir, std::string_view name) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::canonical(static_dir, error);
  if (error || name.empty()) return std::nullopt;
  // When the folder cannot be opened, the iterator starts at its end and the loop body never runs.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename() != name) continue;
    std::filesystem::path resolved = std::filesystem::canonical(entry.path(), error);
    if (error || !lies_inside(resolved, folder) || !std::filesystem::is_regular_file(resolved, error)) return std::nullopt;
    std::ifstream in(resolved, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return StaticFile{static_content_type(name), std::move(bytes).str()};
  }
  return std::nullopt;
}

}  // namespace tolvane::web
