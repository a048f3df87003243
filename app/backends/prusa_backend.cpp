#include "backends/prusa_backend.hpp"

#include "backends/preset_narrowing.hpp"
#include "backends/slicer_programs.hpp"
#include "project/project_session.hpp"

namespace tolvane::backends {
namespace {

std::string text_field(const project::ResolvedPreset& preset, const char* key) {
  auto found = preset.find(key);
  return found != preset.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

PrusaBackend::PrusaBackend() {
  const SlicerProgram& program = *slicer_program("prusa");
  id = program.id;
  display_name = program.display_name;
  supported = true;
  exe_names = program.exe_names;
  compat = std::make_shared<PrusaCompat>();
}

std::shared_ptr<project::ProjectSession> PrusaBackend::open_project(const std::filesystem::path& path,
                                                                    const std::string& slicer_exe) const {
  return open_bambu_format_project(path, slicer_exe);
}

PresetLists PrusaBackend::preset_lists(const std::string& slicer_exe, const std::string& printer_name) const {
  if (!profiles) return {};
  std::string model;
  std::string variant;
  try {
    project::ResolvedPreset printer = profiles->resolve_preset(slicer_exe, "machine", printer_name);
    model = text_field(printer, "printer_model");
    variant = text_field(printer, "printer_variant");
  } catch (const ProjectError&) {
    // An unknown printer narrows nothing; the lists are still worth offering.
  }
  return build_preset_lists(
      *profiles, slicer_exe,
      [&](std::vector<std::string> names) { return narrow_by_printer_model(std::move(names), model, variant); }, true);
}

std::optional<std::string> PrusaBackend::detect_exe() const {
  return first_installed(slicer_program(id)->install_places);
}

bool PrusaBackend::slicer_running(const std::string& slicer_exe) const {
  return slicer_program_running(slicer_exe, *slicer_program(id));
}

}  // namespace tolvane::backends
