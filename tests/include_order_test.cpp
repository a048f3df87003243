// The folders of app/ depend downward only, in one order, and only the platform layer (and the
// window) sees the operating system. Both rules are read off the #include lines, so a change that
// breaks them fails here with the file and line that did it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// The folders of app/ from the bottom floor up. A folder may include its own files and those of
// the floors below it, never a floor above nor a neighbour on its own floor. "" is app/ itself,
// which holds the headers every floor shares (ProjectError, the version).
using Floors = std::vector<std::vector<std::string>>;
const Floors FLOORS = {
    {""},
    {"text"},
    {"platform"},
    {"zip", "geometry"},
    {"slicers"},   // facts about the installed slicer programs
    {"stores"},    // the configuration and the diagnostics log
    {"project"},   // Bambu-format projects with their settings catalog
    {"prusa"},
    {"analysis"},
    {"slicing"},
    {"backends"},
    {"printers"},
    {"web"},
    {"shell"},  // program start, the window, main
};

// Headers of the operating system, which only app/platform/ and the window's source include.
bool is_system_header(std::string_view header) {
  static const std::vector<std::string_view> names = {
      "unistd.h", "fcntl.h", "dirent.h", "spawn.h", "signal.h", "pwd.h",   "grp.h",    "poll.h",
      "dlfcn.h",  "execinfo.h", "termios.h", "pthread.h", "netdb.h", "windows.h", "shlobj.h", "io.h"};
  for (std::string_view prefix : {"sys/", "netinet/", "arpa/", "linux/"})
    if (header.starts_with(prefix)) return true;
  return std::find(names.begin(), names.end(), header) != names.end();
}

bool may_see_the_system(const fs::path& relative) {
  const std::string path = relative.generic_string();
  return path.starts_with("platform/") || path.starts_with("shell/window_");
}

// The floor of a folder, or -1 when it has none.
int floor_of(const Floors& floors, const std::string& folder) {
  for (std::size_t floor = 0; floor < floors.size(); ++floor)
    if (std::find(floors[floor].begin(), floors[floor].end(), folder) != floors[floor].end())
      return static_cast<int>(floor);
  return -1;
}

// The top folder of a path relative to app/: "" for a file of app/ itself.
std::string top_folder(std::string_view relative) {
  std::size_t slash = relative.find('/');
  return slash == std::string_view::npos ? "" : std::string(relative.substr(0, slash));
}

// Every broken rule under `app`, one line each: "app/zip/source.cpp:12 includes ...".
std::vector<std::string> layering_problems(const fs::path& app, const Floors& floors) {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(app))
    if (entry.is_regular_file() && (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp"))
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());

  std::vector<std::string> problems;
  for (const fs::path& source : sources) {
    const fs::path relative = fs::relative(source, app);
    const std::string name = "app/" + relative.generic_string();
    const std::string folder = top_folder(relative.generic_string());
    const int own = floor_of(floors, folder);
    if (own < 0) {
      problems.push_back(name + ": the folder " + folder + " has no place in the order of folders");
      continue;
    }
    std::ifstream in(source);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::string_view text = line;
      if (!text.starts_with("#include ")) continue;
      text.remove_prefix(9);
      if (text.size() < 2) continue;
      const char close = text[0] == '"' ? '"' : text[0] == '<' ? '>' : '\0';
      const std::size_t end = close ? text.find(close, 1) : std::string_view::npos;
      if (end == std::string_view::npos) continue;
      const std::string_view header = text.substr(1, end - 1);
      const std::string where = name + ":" + std::to_string(number) + " includes " + std::string(header);
      if (close == '>') {
        if (is_system_header(header) && !may_see_the_system(relative))
          problems.push_back(where + ": only app/platform/ and the window's source include the operating system's headers");
        continue;
      }
      const std::string target = top_folder(header);
      if (target == folder) continue;
      const int other = floor_of(floors, target);
      if (other < 0) {
        problems.push_back(where + ": the folder " + target + " has no place in the order of folders");
      } else if (other > own) {
        problems.push_back(where + ": " + (folder.empty() ? "app/" : folder) + " lies below " + target +
                           " and may not include it");
      } else if (other == own) {
        problems.push_back(where + ": " + folder + " and " + target + " share a floor and may not include each other");
      }
    }
  }
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(IncludeOrder, EveryIncludeUnderAppGoesDownAndOnlyThePlatformSeesTheSystem) {
  const std::vector<std::string> problems = layering_problems(fs::path(TOLVANE_SOURCE_DIR) / "app", FLOORS);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(IncludeOrder, ABrokenRuleIsNamedWithItsFileAndLine) {
  struct Case {
    const char* file;
    const char* include;
    const char* problem;  // "" when the include is allowed
  };
  const Case cases[] = {
      {"web/page.cpp", "\"zip/archive.hpp\"", ""},
      {"web/page.cpp", "\"project_error.hpp\"", ""},
      {"zip/archive.cpp", "\"zip/source.hpp\"", ""},
      {"platform/files_posix.cpp", "<unistd.h>", ""},
      {"shell/window_gtk.cpp", "<sys/types.h>", ""},
      {"stores/log.cpp", "<string>", ""},
      {"zip/archive.cpp", "\"web/handler.hpp\"", "app/zip/archive.cpp:2 includes web/handler.hpp: zip lies below web"},
      {"project_error.hpp", "\"text/utf8.hpp\"", "app/project_error.hpp:2 includes text/utf8.hpp: app/ lies below text"},
      {"geometry/mesh.cpp", "\"zip/entries.hpp\"", "geometry and zip share a floor"},
      {"stores/log.cpp", "<fcntl.h>", "app/stores/log.cpp:2 includes fcntl.h: only app/platform/"},
      {"web/page.cpp", "<sys/stat.h>", "app/web/page.cpp:2 includes sys/stat.h: only app/platform/"},
      {"web/page.cpp", "\"gadgets/thing.hpp\"", "the folder gadgets has no place"},
      {"gadgets/thing.cpp", "<string>", "app/gadgets/thing.cpp: the folder gadgets has no place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with " + c.include);
    TempFolder folder;
    write_file(folder.path() / "app" / c.file, std::string("// one file\n#include ") + c.include + "\n");
    const std::vector<std::string> problems = layering_problems(folder.path() / "app", FLOORS);
    if (std::string_view(c.problem).empty()) {
      EXPECT_TRUE(problems.empty()) << joined(problems);
    } else {
      ASSERT_EQ(problems.size(), 1u) << joined(problems);
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
