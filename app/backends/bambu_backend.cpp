/*
 * Fills the inherited backend fields from the "bambu" program row and the Bambu helpers, then
 * answers each call by passing it on to shared functions. The methods rely on that set-up:
 * preset_lists reads profiles and slicer_running looks the program up again by id.
 */
#include "backends/bambu_backend.hpp"

#include "analysis/preflight_checker.hpp"
#include "project/bambu_catalog.hpp"
#include "project/profiles.hpp"
#include "slicers/preset_narrowing.hpp"
#include "slicers/slicer_programs.hpp"
#include "slicing/donor_merge.hpp"
#include "slicing/engine_driver.hpp"
#include "stores/config_store.hpp"

namespace tolvane::backends {

BambuBackend::BambuBackend() {
  // The lookup result is dereferenced unchecked, so the program table must keep a row for "bambu".
  const slicers::SlicerProgram& program = *slicers::slicer_program("bambu");
  id = program.id;
  display_name = program.display_name;
  exe_names = program.exe_names;
  // Only the address is kept; the catalog is not owned here and must outlive the backend.
  catalog = &project::bambu_catalog();
  profiles = project::bambu_profiles();
  compat = std::make_shared<slicers::BambuCompat>();
  preflight = std::make_shared<analysis::PreflightChecker>();
  engine = std::make_shared<slicing::BambuEngine>();
  newjob = std::make_shared<slicing::BambuProjectBuilder>();
}

std::shared_ptr<project::ProjectSession> BambuBackend::open_project(const std::filesystem::path& path,
                                                                    const std::string& slicer_exe) const {
  return open_bambu_format_project(path, slicer_exe);
}

PresetLists BambuBackend::preset_lists(const std::string& slicer_exe, const std::string& printer_name) const {
  // The lambda holds printer_name by reference, so it may be called only while this call runs.
  return build_preset_lists(
      *profiles, slicer_exe,
      [&](std::vector<std::string> names) { return slicers::narrow_by_model_token(std::move(names), printer_name); }, false);
}

std::optional<std::string> BambuBackend::detect_exe() const { return stores::config::detect_bambu_exe(); }

bool BambuBackend::slicer_running(const std::string& slicer_exe) const {
  return slicers::slicer_program_running(slicer_exe, *slicers::slicer_program(id));
}

}  // namespace tolvane::backends
