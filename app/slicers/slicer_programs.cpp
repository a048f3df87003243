/*
 * Holds the table of slicer programs and answers questions from it: which file is installed,
 * whether a path is a given slicer's program, where its resources may lie and whether it is
 * running. Install places pass through expand_install_place before the disk is checked, and name
 * checks compare just the last path component. The table is made once and then only read, so the
 * pointers handed out stay valid. Failures while looking for an install or a running program are
 * answered as "none" or "not running".
 */
#include "slicers/slicer_programs.hpp"

#include <algorithm>
#include <functional>

#include "platform/process_list.hpp"
#include "platform/user_folders.hpp"
#include "text/utf8.hpp"

namespace tolvane::slicers {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

// The values are positional and follow the field order of SlicerProgram, so a field added in the
// middle shifts those after it. In Creality's places the "*" stands in a folder name, with the
// program file following it.
std::vector<SlicerProgram> programs_table() {
  return {
    {"bambu",
     "Bambu Studio",
     {"bambu-studio.exe", "BambuStudio.exe"},
     "bambu-studio.exe",
     {"C:\\Program Files\\Bambu Studio\\bambu-studio.exe", "C:\\Program Files\\Bambu Studio\\BambuStudio.exe",
      "C:\\Program Files (x86)\\Bambu Studio\\bambu-studio.exe"},
     {},
     {"resources"}},
    {"creality",
     "Creality Print",
     {"CrealityPrint.exe"},
     "CrealityPrint.exe",
     {"C:\\Program Files\\Creality\\Creality Print*\\CrealityPrint.exe",
      "C:\\Program Files (x86)\\Creality\\Creality Print*\\CrealityPrint.exe"},
     {},
     {"resources"}},
    {"prusa",
     "PrusaSlicer",
     {"prusa-slicer.exe", "prusa-slicer-console.exe"},
     "prusa-slicer.exe",
     {"C:\\Program Files\\Prusa3D\\PrusaSlicer\\prusa-slicer.exe",
      "C:\\Program Files (x86)\\Prusa3D\\PrusaSlicer\\prusa-slicer.exe"},
     {},
     {"resources"}},
    {"orca",
     "OrcaSlicer",
     {"orca-slicer.exe"},
     "orca-slicer.exe",
     {"C:\\Program Files\\OrcaSlicer\\orca-slicer.exe", "C:\\Program Files (x86)\\OrcaSlicer\\orca-slicer.exe"},
     {},
     {"resources"}},
    {"anycubic",
     "Anycubic Slicer Next",
     {"AnycubicSlicerNext.exe"},
     "AnycubicSlicerNext.exe",
     {"C:\\Program Files\\AnycubicSlicerNext\\AnycubicSlicerNext.exe",
      "C:\\Program Files (x86)\\AnycubicSlicerNext\\AnycubicSlicerNext.exe"},
     {},
     {"resources"}},
  };
}

#else

// Distribution packages put the program in /usr/bin and its resources in /usr/share/<Name>
// (Debian's prusa-slicer: /usr/share/PrusaSlicer); a build installed from source does the same
// under /usr/local; the vendors' tarballs unpacked into /opt keep "bin/<program>" beside
// "resources"; AppImages are kept in ~/Applications, where AppImage launchers put them.
std::vector<SlicerProgram> programs_table() {
  // The names in exe_names keep ".exe" here because names_program and program_names_for_people
  // deal with that ending, while default_program is written without it. Resource places are joined
  // to the program's folder: "/usr/bin" with "../share/OrcaSlicer" gives "/usr/share/OrcaSlicer",
  // and "/opt/OrcaSlicer/bin" with "../resources" gives "/opt/OrcaSlicer/resources".
  return {
    {"bambu",
     "Bambu Studio",
     {"bambu-studio.exe", "BambuStudio.exe"},
     "bambu-studio",
     {"/usr/bin/bambu-studio", "/usr/local/bin/bambu-studio", "/opt/bambu-studio/bin/bambu-studio",
      "/opt/BambuStudio/bin/bambu-studio", "~/Applications/Bambu_Studio*.AppImage",
      "~/Applications/BambuStudio*.AppImage"},
     {"Bambu_Studio", "BambuStudio"},
     {"resources", "../resources", "../share/BambuStudio"}},
    {"creality",
     "Creality Print",
     {"CrealityPrint.exe"},
     "CrealityPrint",
     {"/usr/bin/CrealityPrint", "/usr/local/bin/CrealityPrint", "/opt/CrealityPrint/bin/CrealityPrint",
      "~/Applications/CrealityPrint*.AppImage"},
     {"CrealityPrint"},
     {"resources", "../resources", "../share/CrealityPrint"}},
    {"prusa",
     "PrusaSlicer",
     {"prusa-slicer.exe", "prusa-slicer-console.exe"},
     "prusa-slicer",
     {"/usr/bin/prusa-slicer", "/usr/local/bin/prusa-slicer", "/opt/PrusaSlicer/bin/prusa-slicer",
      "/opt/PrusaSlicer/prusa-slicer", "~/Applications/PrusaSlicer*.AppImage"},
     {"PrusaSlicer"},
     {"resources", "../resources", "../share/PrusaSlicer"}},
    {"orca",
     "OrcaSlicer",
     {"orca-slicer.exe"},
     "orca-slicer",
     {"/usr/bin/orca-slicer", "/usr/local/bin/orca-slicer", "/opt/OrcaSlicer/bin/orca-slicer",
      "~/Applications/OrcaSlicer*.AppImage"},
     {"OrcaSlicer"},
     {"resources", "../resources", "../share/OrcaSlicer"}},
    {"anycubic",
     "Anycubic Slicer Next",
     {"AnycubicSlicerNext.exe"},
     "AnycubicSlicerNext",
     {"/usr/bin/AnycubicSlicerNext", "/usr/local/bin/AnycubicSlicerNext",
      "/opt/AnycubicSlicerNext/bin/AnycubicSlicerNext", "~/Applications/AnycubicSlicerNext*.AppImage"},
     {"AnycubicSlicerNext"},
     {"resources", "../resources", "../share/AnycubicSlicerNext"}},
  };
}

#endif

// Splits at either kind of slash on both systems. A path ending in a slash gives an empty name,
// which names_program answers with false.
std::string file_name_of(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_lower(text.substr(0, prefix.size())) == text::ascii_lower(prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text::ascii_lower(text.substr(text.size() - suffix.size())) == text::ascii_lower(suffix);
}

// The first match in table order wins; null means that no slicer in the table has this program
// name.
const SlicerProgram* recognised(std::string_view exe) {
  for (const SlicerProgram& program : slicer_programs())
    if (is_program_of(exe, program)) return &program;
  return nullptr;
}

}  // namespace

const std::vector<SlicerProgram>& slicer_programs() {
  // Built on first use, so that no other file's start-up code can find it not yet made.
  static const std::vector<SlicerProgram> programs = programs_table();
  return programs;
}

// The pointer leads into the static table, so callers may keep it and must not delete it.
const SlicerProgram* slicer_program(std::string_view id) {
  for (const SlicerProgram& program : slicer_programs())
    if (program.id == id) return &program;
  return nullptr;
}

std::vector<fs::path> expand_install_place(const fs::path& place) {
  std::vector<fs::path> parts(place.begin(), place.end());
  if (parts.empty()) return {};
  fs::path folder;
  std::size_t index = 0;
  // The "~" counts only as a whole first component; index then starts at 1 so that it is not
  // appended to the home folder again.
  if (parts.front() == "~") {
    folder = platform::home_folder();
    index = 1;
  }
  for (; index < parts.size(); ++index) {
    const std::string name = parts[index].string();
    const std::size_t star = name.find('*');
    if (star == std::string::npos) {
      folder /= parts[index];
      continue;
    }
    const std::string_view prefix = std::string_view(name).substr(0, star);
    const std::string_view suffix = std::string_view(name).substr(star + 1);
    // Everything after the starred component is joined as it stands, so a second "*" further on
    // would be taken literally. This is why a place may hold just one.
    fs::path rest;
    for (std::size_t after = index + 1; after < parts.size(); ++after) rest /= parts[after];

    std::vector<std::string> matches;
    std::error_code error;
    // A folder that cannot be opened gives no entries, and an error part way through ends the
    // listing with the matches found so far. Neither throws, as both the opening and the step use
    // the error code.
    for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
      std::string entry_name = entry->path().filename().string();
      // The length test keeps prefix and suffix from sharing characters: for "AB*BA" the name
      // "ABA" passes both text tests, but its 3 characters are fewer than the 4 needed.
      if (entry_name.size() >= prefix.size() + suffix.size() && starts_with_ignoring_case(entry_name, prefix) &&
          ends_with_ignoring_case(entry_name, suffix))
        matches.push_back(std::move(entry_name));
    }
    // A directory listing comes in no promised order, so the sort is also what makes the result
    // repeatable.
    std::sort(matches.begin(), matches.end(), std::greater<>());
    std::vector<fs::path> paths;
    // Joining an empty rest would leave a trailing slash, turning "OrcaSlicer.AppImage" into
    // "OrcaSlicer.AppImage/", which no longer names a regular file.
    for (const std::string& match : matches) paths.push_back(rest.empty() ? folder / match : folder / match / rest);
    return paths;
  }
  // A place without "*" comes back without a look at the disk; checking that it exists is left to
  // the caller.
  return {folder};
}

std::optional<std::string> first_installed(const std::vector<fs::path>& places) {
  try {
    for (const fs::path& place : places) {
      for (const fs::path& candidate : expand_install_place(place)) {
        std::error_code error;
        // This follows symbolic links, so a link in "/usr/bin" to a program file counts as
        // installed. The path returned is the link's own, not its target's.
        if (fs::is_regular_file(candidate, error)) return candidate.string();
      }
    }
  } catch (const std::exception&) {
    // A path that cannot even be spelled here is no install; detection only ever answers "none".
  }
  return std::nullopt;
}

bool names_program(std::string_view exe, const std::vector<std::string>& exe_names,
                   const std::vector<std::string>& appimage_prefixes) {
  const std::string file = file_name_of(exe);
  if (file.empty()) return false;
#ifdef _WIN32
  (void)appimage_prefixes;
  const std::string wanted = text::ascii_lower(file);
  return std::any_of(exe_names.begin(), exe_names.end(),
                     [&](const std::string& name) { return text::ascii_lower(name) == wanted; });
#else
  const std::string wanted = platform::comparable_program_name(file);
  if (std::any_of(exe_names.begin(), exe_names.end(),
                  [&](const std::string& name) { return platform::comparable_program_name(name) == wanted; }))
    return true;
  // The version in an AppImage's name defeats the exact comparison above, so its beginning and
  // ending are tested instead: "OrcaSlicer_Linux_AppImage_V2.3.0.AppImage" matches the prefix
  // "OrcaSlicer".
  return ends_with_ignoring_case(file, ".AppImage") &&
         std::any_of(appimage_prefixes.begin(), appimage_prefixes.end(),
                     [&](const std::string& prefix) { return starts_with_ignoring_case(file, prefix); });
#endif
}

std::vector<std::string> program_names_for_people(const std::vector<std::string>& exe_names) {
#ifdef _WIN32
  return exe_names;
#else
  std::vector<std::string> names;
  for (const std::string& name : exe_names) {
    // The length test leaves a name that is just ".exe" alone, as cutting it would show the user
    // an empty name.
    std::string shown = name.size() > 4 && text::ascii_lower(name).ends_with(".exe") ? name.substr(0, name.size() - 4) : name;
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return text::ascii_lower(other) == text::ascii_lower(shown);
    });
    if (!seen) names.push_back(shown);
  }
  return names;
#endif
}

bool is_program_of(std::string_view exe, const SlicerProgram& program) {
  return names_program(exe, program.exe_names, program.appimage_prefixes);
}

// Pairs each program folder with each resource place and returns the results without checking that
// they exist. For "/usr/local/bin/prusa-slicer" linked to "/opt/PrusaSlicer/bin/prusa-slicer", the
// three folders reached from "/usr/local/bin" come first, then the three reached from
// "/opt/PrusaSlicer/bin".
std::vector<fs::path> resource_folders(const std::string& exe) {
  if (exe.empty()) return {};
  std::vector<fs::path> program_folders = {fs::path(exe).parent_path()};
  const SlicerProgram* own = recognised(exe);
#ifndef _WIN32
  std::error_code error;
  fs::path target = fs::canonical(exe, error);
  // When the path cannot be resolved, for example because the file is missing, the folder as given
  // is still used.
  if (!error && target != fs::path(exe)) {
    program_folders.push_back(target.parent_path());
    // The name of the path as given takes precedence; the target's name is asked only when that
    // one is unknown, as with a link called "slicer" that points at "orca-slicer".
    if (!own) own = recognised(target.string());
  }
#endif
  std::vector<fs::path> places;
  auto add_place = [&](const fs::path& place) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  if (own) {
    for (const fs::path& place : own->resource_places) add_place(place);
  } else {
    // The slicers' lists overlap, and add_place keeps the first of each: on Linux five lists of
    // three shrink to seven places, on Windows to the single "resources".
    for (const SlicerProgram& program : slicer_programs())
      for (const fs::path& place : program.resource_places) add_place(place);
  }
  std::vector<fs::path> folders;
  for (const fs::path& program_folder : program_folders) {
    for (const fs::path& place : places) {
      // Normalising works on the text alone, so the folder need not exist. It also resolves "..",
      // which lets the search below spot the same folder reached by two routes.
      fs::path folder = (program_folder / place).lexically_normal();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  }
  return folders;
}

bool slicer_program_running(const std::string& slicer_exe, const SlicerProgram& program) {
  try {
    const std::string name = slicer_exe.empty() ? program.default_program : file_name_of(slicer_exe);
    if (platform::program_running(name)) return true;
#ifndef _WIN32
    // The fallback applies to AppImages alone. For another configured program, a miss under its
    // own file name is final, even if the default program is running.
    if (!slicer_exe.empty() && ends_with_ignoring_case(name, ".AppImage"))
      return platform::program_running(program.default_program);
#endif
  } catch (const std::exception&) {
    // The running check only decides which sentence a page speaks; a failed look is "not running".
  }
  return false;
}

}  // namespace tolvane::slicers
