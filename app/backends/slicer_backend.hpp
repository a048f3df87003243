// A slicer backend: the one object through which everything that differs between the supported
// slicers is reached. The rest of the program never names a slicer; it asks the registry
// (registry.hpp) for the configured slicer's backend and uses the parts it carries.
//
// A part a slicer does not have is empty (a null pointer), and every caller checks before use:
// `if (backend.engine) ...`. Backends are built once, are read-only afterwards and are shared by
// all request threads without a lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/preset_library.hpp"
#include "slicers/version_cautions.hpp"

namespace tolvane::project {
class ProjectSession;
class SettingsCatalog;
// Turns bare model files into a project (project/project_builder.hpp).
class ProjectBuilder;
}  // namespace tolvane::project
namespace tolvane::analysis {
// The pre-flight warnings before a slice.
class PreflightChecker;
}  // namespace tolvane::analysis
namespace tolvane::slicing {
// Headless slicing with the slicer's command-line engine: the slice job runner and the per-slicer
// engine drivers.
class EngineDriver;
}  // namespace tolvane::slicing

namespace tolvane::backends {

// The preset names the presets page offers, one list per scope.
struct PresetLists {
  std::vector<std::string> process;
  std::vector<std::string> filament;
  std::vector<std::string> machine;

  bool operator==(const PresetLists&) const = default;
};

class SlicerBackend {
 public:
  virtual ~SlicerBackend() = default;
  SlicerBackend(const SlicerBackend&) = delete;
  SlicerBackend& operator=(const SlicerBackend&) = delete;

  // The slicer id: "bambu", "creality", "prusa", "orca" or "anycubic".
  std::string id;
  // The slicer's own name, for messages built by its parts.
  std::string display_name;
  // File names of the slicer's program files, compared without regard to case (see
  // slicers/slicer_programs.hpp for how Linux names compare); an empty list accepts any name.
  std::vector<std::string> exe_names;
  // The project sessions of every backend raise the shared ProjectError (project_error.hpp).

  // Plain-language knowledge of the slicer's settings.
  const project::SettingsCatalog* catalog = nullptr;
  // The slicer's system and user presets.
  std::shared_ptr<const project::PresetLibrary> profiles;
  // Headless slicing.
  std::shared_ptr<const slicing::EngineDriver> engine;
  // The warnings spoken before a slice, from the project's settings and its objects' real shapes.
  std::shared_ptr<const analysis::PreflightChecker> preflight;
  // The caution for versions Tolvane was not checked against.
  std::shared_ptr<const slicers::VersionCaution> compat;
  // Builds a project from model files, and the import sources of the sessions this backend opens.
  std::shared_ptr<const project::ProjectBuilder> newjob;
  // A copy to a USB drive must hold plain G-code rather than the sliced project archive.
  bool usb_wants_plain_gcode = false;

  // Opens a live editing session on a project file; `slicer_exe` is the configured program path
  // or empty. Throws ProjectError.
  virtual std::shared_ptr<project::ProjectSession> open_project(const std::filesystem::path& path,
                                                                const std::string& slicer_exe) const = 0;
  // The preset names for the presets page. Process and filament lists are narrowed to the printer
  // where the slicer's preset names allow it; the machine list never is (changing the printer is
  // what it is for); the user's own presets always follow the system ones.
  virtual PresetLists preset_lists(const std::string& slicer_exe, const std::string& printer_name) const = 0;
  // The first standard install place of the slicer's program that holds it, or nothing. Never throws.
  virtual std::optional<std::string> detect_exe() const = 0;
  // True while the slicer's window program is running. Never throws.
  virtual bool slicer_running(const std::string& slicer_exe) const = 0;

 protected:
  SlicerBackend() = default;

  // A Bambu-format project session holding this backend's presets, cautions and catalog, named
  // after this slicer.
  std::shared_ptr<project::ProjectSession> open_bambu_format_project(const std::filesystem::path& path,
                                                                     const std::string& slicer_exe) const;
};

// Narrows a list of system preset names of one scope to a printer; must keep the given order.
using PresetNarrowing = std::function<std::vector<std::string>(std::vector<std::string> names)>;

// The preset lists every backend builds the same way: for process and filament, the library's
// system presets narrowed by `narrow`, then the user's own presets that are not listed yet; for
// machine, every system preset and then the user's. With `tolerate_library_errors`, a library
// failure while listing leaves out only the part that could not be listed instead of reaching the
// caller: a scope whose system presets cannot be read still offers the user's own.
PresetLists build_preset_lists(const project::PresetLibrary& library, const std::string& slicer_exe,
                               const PresetNarrowing& narrow, bool tolerate_library_errors);

}  // namespace tolvane::backends
