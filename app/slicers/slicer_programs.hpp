// What Tolvane takes as given about the five slicer programs on this system, gathered in one place:
// what their program files are called, where they are usually installed, and where an install keeps
// its shipped resources (the preset profiles). The backends, the configuration store's detection and
// the preset libraries read these facts from here and nowhere else.
//
// Windows and Linux differ in every one of these facts, so there is one table per system. On Linux
// a program file has no ".exe" ending and its name is compared without regard to case, and a slicer
// is often a downloaded AppImage whose file name carries its version
// ("OrcaSlicer_Linux_AppImage_V2.3.0.AppImage"); such a file counts as that slicer's program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::slicers {

struct SlicerProgram {
  std::string id;
  std::string display_name;
  // The file names of the slicer's program files, as the slicer's Windows install names them.
  std::vector<std::string> exe_names;
  // The program name the running check looks for when no program path is configured.
  std::string default_program;
  // Standard install places, tried in order. One path component may hold a single "*", standing
  // for any run of characters; a leading "~" is the user's home folder. See expand_install_place.
  std::vector<std::filesystem::path> install_places;
  // Linux: a file whose name starts with one of these and ends in ".AppImage" is the slicer's
  // program (its name carries the version). Empty on Windows.
  std::vector<std::string> appimage_prefixes;
  // Where an install keeps its shipped resources, relative to the program's folder, in the order
  // they are tried ("resources", "../share/PrusaSlicer").
  std::vector<std::filesystem::path> resource_places;
};

// The five slicers, in the order Bambu Studio, Creality Print, PrusaSlicer, OrcaSlicer, Anycubic
// Slicer Next.
const std::vector<SlicerProgram>& slicer_programs();

// The facts for one slicer id, or nothing for an id Tolvane does not know.
const SlicerProgram* slicer_program(std::string_view id);

// The paths an install place stands for, in the order they are tried. A place without "*" is
// itself. With "*" in one component, the folder above that component is listed and the entries
// whose names start with the part before "*" and end with the part after it (either in any letter
// case) are taken in descending name order, so that "Creality Print 7.0" comes before "Creality
// Print 6.0" and the newest of several AppImages comes first; the components after the starred one
// are appended to each. A missing or unreadable folder gives nothing.
std::vector<std::filesystem::path> expand_install_place(const std::filesystem::path& place);

// The first path the places stand for that is an existing regular file (a folder of the program's
// name is not a program), or nothing. Never throws.
std::optional<std::string> first_installed(const std::vector<std::filesystem::path>& places);

// True when the file name of `exe` is one of `exe_names`, compared without regard to letter case;
// on Linux also without a ".exe" ending on either side, and true for an AppImage whose name begins
// with one of `appimage_prefixes`.
bool names_program(std::string_view exe, const std::vector<std::string>& exe_names,
                   const std::vector<std::string>& appimage_prefixes);

// The program names as a user of this system sees them, for messages: on Windows as listed; on
// Linux without ".exe" and each name once whatever its letter case ("prusa-slicer",
// "prusa-slicer-console").
std::vector<std::string> program_names_for_people(const std::vector<std::string>& exe_names);

// names_program with the slicer's own names and AppImage prefixes.
bool is_program_of(std::string_view exe, const SlicerProgram& program);

// Folders that may hold the shipped resources of the install whose program is `exe`, in the order
// to try them; empty when `exe` is empty. A program that is not recognised as one of the five
// gets every slicer's places. On Linux a program reached through a symbolic link (a
// "/usr/local/bin" link into "/opt") also gets the places beside the file the link points at.
std::vector<std::filesystem::path> resource_folders(const std::string& exe);

// Whether the slicer's window program is running: the file name of `slicer_exe`, or the slicer's
// default program name when no path is configured, looked for in the process list. An AppImage is
// also found under the default program name, since the program inside the image runs under its
// own name. Never fails: any problem answers false.
bool slicer_program_running(const std::string& slicer_exe, const SlicerProgram& program);

}  // namespace tolvane::slicers
