// The files served under /static/: the stylesheet and page scripts beside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::web {

struct StaticFile {
  std::string content_type;
  std::string bytes;
};

// The folder "static" beside the running program.
std::filesystem::path default_static_dir();

// The file called `name` in `static_dir`. The name is looked up among the names the folder holds,
// never joined into a path; a link is followed only when it stays inside the folder, and only a
// regular file is served. Nothing otherwise.
std::optional<StaticFile> find_static_file(const std::filesystem::path& static_dir, std::string_view name);

// By extension: ".css" text/css, ".js" text/javascript, anything else application/octet-stream.
std::string static_content_type(std::string_view name);

}  // namespace tolvane::web
