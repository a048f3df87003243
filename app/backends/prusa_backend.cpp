/*
 * Sets up the PrusaSlicer backend and answers its calls. The constructor fills the inherited
 * parts, and the other methods read them. Opening a project checks the file but always ends in an
 * exception, never a session. Listing presets first resolves the printer's machine preset, then
 * uses its model and variant to narrow the names.
 */
#include "backends/prusa_backend.hpp"

#include "analysis/preflight_checker.hpp"
#include "project/project_session.hpp"
#include "prusa/prusa_catalog.hpp"
#include "prusa/prusa_presets.hpp"
#include "prusa/project_load.hpp"
#include "slicing/prusa_engine.hpp"
#include "slicers/preset_narrowing.hpp"
#include "slicers/slicer_programs.hpp"

namespace tolvane::backends {
namespace {

// Gives an empty string when the key is missing or its value is not a string, so a number under
// the key does not make get throw.
std::string text_field(const project::ResolvedPreset& preset, const char* key) {
  auto found = preset.find(key);
  return found != preset.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

PrusaBackend::PrusaBackend() {
  const slicers::SlicerProgram& program = *slicers::slicer_program("prusa");
  id = program.id;
  display_name = program.display_name;
  exe_names = program.exe_names;
  compat = std::make_shared<slicers::PrusaCompat>();
  preflight = std::make_shared<analysis::PreflightChecker>();
  engine = std::make_shared<slicing::prusa::PrusaEngine>();
  catalog = &prusa::prusa_catalog();
  profiles = prusa::prusa_profiles();
}

std::shared_ptr<project::ProjectSession> PrusaBackend::open_project(const std::filesystem::path& path,
                                                                    const std::string&) const {
  // Read whole, so a file that is no PrusaSlicer project hears why in PrusaSlicer's words.
  prusa::load_prusa_project(path);
  // Reached only when the load above returned without throwing, so a more specific reason from
  // there takes precedence.
  throw ProjectError(
      "Tolvane reads this PrusaSlicer project, but editing and slicing PrusaSlicer projects in Tolvane come in a later "
      "version. Open it in PrusaSlicer meanwhile.");
}

PresetLists PrusaBackend::preset_lists(const std::string& slicer_exe, const std::string& printer_name) const {
  if (!profiles) return {};
  // Declared outside the try so that a failed lookup leaves both empty and the listing still goes
  // ahead with them.
  std::string model;
  std::string variant;
  try {
    project::ResolvedPreset printer = profiles->resolve_preset(slicer_exe, "machine", printer_name);
    model = text_field(printer, "printer_model");
    variant = text_field(printer, "printer_variant");
  } catch (const ProjectError&) {
    // An unknown printer narrows nothing; the lists are still worth offering.
  }
  // The final true turns a ProjectError from either listing of a scope into an empty part, so one
  // failure does not cost the other lists.
  return build_preset_lists(
      *profiles, slicer_exe,
      [&](std::vector<std::string> names) { return slicers::narrow_by_printer_model(std::move(names), model, variant); }, true);
}

std::optional<std::string> PrusaBackend::detect_exe() const {
  return slicers::first_installed(slicers::slicer_program(id)->install_places);
}

bool PrusaBackend::slicer_running(const std::string& slicer_exe) const {
  return slicers::slicer_program_running(slicer_exe, *slicers::slicer_program(id));
}

}  // namespace tolvane::backends
