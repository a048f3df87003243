/*
 * Fills the inherited backend fields from the "creality" program row and passes each call on to
 * shared helpers. Projects open through the same Bambu-format reader and catalog as the Bambu
 * backend, while profiles, compat and preset narrowing are its own. Unlike that backend, the
 * constructor assigns no engine or newjob, so both keep what the base class gave them.
 */
#include "backends/creality_backend.hpp"

#include "analysis/preflight_checker.hpp"
#include "project/bambu_catalog.hpp"
#include "project/profiles.hpp"
#include "slicers/preset_narrowing.hpp"
#include "slicers/slicer_programs.hpp"

namespace tolvane::backends {

CrealityBackend::CrealityBackend() {
  // The row must exist, as the result is dereferenced unchecked.
  const slicers::SlicerProgram& program = *slicers::slicer_program("creality");
  id = program.id;
  display_name = program.display_name;
  exe_names = program.exe_names;
  catalog = &project::bambu_catalog();
  profiles = project::creality_profiles();
  compat = std::make_shared<slicers::CrealityCompat>();
  preflight = std::make_shared<analysis::PreflightChecker>();
  usb_wants_plain_gcode = true;
}

std::shared_ptr<project::ProjectSession> CrealityBackend::open_project(const std::filesystem::path& path,
                                                                       const std::string& slicer_exe) const {
  return open_bambu_format_project(path, slicer_exe);
}

PresetLists CrealityBackend::preset_lists(const std::string& slicer_exe, const std::string& printer_name) const {
  return build_preset_lists(
      *profiles, slicer_exe,
      [&](std::vector<std::string> names) { return slicers::narrow_by_model_name(std::move(names), printer_name); }, false);
}

std::optional<std::string> CrealityBackend::detect_exe() const {
  // The install places come from the program row found by id, so a new location belongs in that
  // table, not here.
  return slicers::first_installed(slicers::slicer_program(id)->install_places);
}

bool CrealityBackend::slicer_running(const std::string& slicer_exe) const {
  return slicers::slicer_program_running(slicer_exe, *slicers::slicer_program(id));
}

}  // namespace tolvane::backends
