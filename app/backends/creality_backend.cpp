#include "backends/creality_backend.hpp"

#include "backends/preset_narrowing.hpp"
#include "backends/slicer_programs.hpp"
#include "project/profiles.hpp"
#include "web/bambu_catalog.hpp"

namespace tolvane::backends {

CrealityBackend::CrealityBackend() {
  const SlicerProgram& program = *slicer_program("creality");
  id = program.id;
  display_name = program.display_name;
  supported = true;
  exe_names = program.exe_names;
  catalog = &web::bambu_catalog();
  profiles = project::creality_profiles();
  compat = std::make_shared<CrealityCompat>();
  usb_wants_plain_gcode = true;
}

std::shared_ptr<project::ProjectSession> CrealityBackend::open_project(const std::filesystem::path& path,
                                                                       const std::string& slicer_exe) const {
  return open_bambu_format_project(path, slicer_exe);
}

PresetLists CrealityBackend::preset_lists(const std::string& slicer_exe, const std::string& printer_name) const {
  return build_preset_lists(
      *profiles, slicer_exe,
      [&](std::vector<std::string> names) { return narrow_by_model_name(std::move(names), printer_name); }, false);
}

std::optional<std::string> CrealityBackend::detect_exe() const {
  return first_installed(slicer_program(id)->install_places);
}

bool CrealityBackend::slicer_running(const std::string& slicer_exe) const {
  return slicer_program_running(slicer_exe, *slicer_program(id));
}

}  // namespace tolvane::backends
