/*
 * Fills a slicer backend from one Flavour and answers its calls through shared helpers. The
 * constructor sets the inherited parts once, and the methods afterwards only read them. Project
 * sessions and preset lists therefore draw on the same preset library object.
 */
#include "backends/orca_family_backend.hpp"

#include "analysis/preflight_checker.hpp"
#include "backends/family_profiles.hpp"
#include "project/bambu_catalog.hpp"
#include "slicers/preset_narrowing.hpp"
#include "slicers/slicer_programs.hpp"

namespace tolvane::backends {

OrcaFamilyBackend::OrcaFamilyBackend(const slicers::Flavour& flavour) : flavour_(flavour) {
  // Read from the member copy, so the caller's flavour need not outlive this call. The engine and
  // newjob parts are not set and stay null.
  id = flavour_.id;
  display_name = flavour_.display_name;
  exe_names = flavour_.exe_names;
  catalog = &project::bambu_catalog();
  profiles = std::make_shared<FamilyProfiles>(flavour_);
  compat = std::make_shared<slicers::FamilyCompat>(flavour_.display_name, flavour_.verified_series, flavour_.verified_text,
                                          flavour_.version_marker);
  preflight = std::make_shared<analysis::PreflightChecker>();
}

std::shared_ptr<project::ProjectSession> OrcaFamilyBackend::open_project(const std::filesystem::path& path,
                                                                         const std::string& slicer_exe) const {
  return open_bambu_format_project(path, slicer_exe);
}

PresetLists OrcaFamilyBackend::preset_lists(const std::string& slicer_exe, const std::string& printer_name) const {
  // The final false lets a ProjectError raised while listing reach the caller. The lambda can hold
  // printer_name by reference because it runs only within this call.
  return build_preset_lists(
      *profiles, slicer_exe,
      [&](std::vector<std::string> names) { return slicers::narrow_for_orca_family(std::move(names), printer_name); }, false);
}

std::optional<std::string> OrcaFamilyBackend::detect_exe() const { return slicers::first_installed(flavour_.candidates); }

bool OrcaFamilyBackend::slicer_running(const std::string& slicer_exe) const {
  return slicers::slicer_program_running(slicer_exe, *slicers::slicer_program(id));
}

}  // namespace tolvane::backends
