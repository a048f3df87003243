/*
 * Holds one backend per slicer id and answers questions about the slicer a configuration names.
 * configured_slicer turns the configuration into an id, and get_backend finds that id in a map
 * built on first use. The display name comes from the configuration store's own table instead, so
 * an unknown id gives a neutral phrase there rather than an exception.
 */
#include "backends/registry.hpp"

#include <map>
#include <memory>

#include "backends/bambu_backend.hpp"
#include "backends/creality_backend.hpp"
#include "backends/orca_family_backend.hpp"
#include "backends/prusa_backend.hpp"
#include "slicers/slicer_programs.hpp"

namespace tolvane::backends {
namespace {

// Id -> backend; a std::map keeps the ids sorted.
using Registry = std::map<std::string, std::unique_ptr<const SlicerBackend>, std::less<>>;

const Registry& registry() {
  // A function-local static is initialised once even when several threads arrive together, and
  // being const it can then be read without a lock.
  static const Registry backends = [] {
    Registry made;
    std::unique_ptr<const SlicerBackend> in_order[] = {
        std::make_unique<BambuBackend>(), std::make_unique<CrealityBackend>(), std::make_unique<PrusaBackend>(),
        std::make_unique<OrcaBackend>(), std::make_unique<AnycubicBackend>()};
    for (auto& backend : in_order) {
      std::string id = backend->id;
      // emplace keeps the first entry for a key, so of two backends with the same id only the
      // earlier one in the array would remain.
      made.emplace(std::move(id), std::move(backend));
    }
    return made;
  }();
  return backends;
}

std::string configured_slicer(const stores::Config& config) {
  // Any non-empty text passes unchecked: "xyz" comes back as it stands and fails only in
  // get_backend, while a number gives "bambu".
  auto found = config.find("slicer");
  if (found == config.end() || !found->is_string() || found->get<std::string>().empty()) return "bambu";
  return found->get<std::string>();
}

}  // namespace

const SlicerBackend& get_backend(std::string_view slicer_id) {
  const Registry& backends = registry();
  if (auto found = backends.find(slicer_id); found != backends.end()) return *found->second;
  std::string names;
  // Joined in id order, so three names read "A and B and C".
  for (const auto& [id, backend] : backends) names += (names.empty() ? "" : " and ") + backend->display_name;
  throw BackendError("Tolvane has no support for the slicer '" + std::string(slicer_id) + "' yet. Only " + names +
                     " are supported so far - pick one on the Settings page.");
}

std::vector<std::string> supported_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, backend] : registry()) ids.push_back(id);
  return ids;
}

const SlicerBackend& backend_for(const stores::Config& config) { return get_backend(configured_slicer(config)); }

std::string slicer_display_name(const stores::Config& config) {
  const std::string slicer = configured_slicer(config);
  for (const stores::config::SlicerEntry& entry : stores::config::SLICERS)
    if (entry.id == slicer) return std::string(entry.display_name);
  return "your slicer";
}

bool is_program_of(std::string_view exe, std::string_view slicer_id) {
  const Registry& backends = registry();
  auto found = backends.find(slicer_id);
  if (found == backends.end()) return false;
  const SlicerBackend& backend = *found->second;
  if (backend.exe_names.empty()) return true;
  // Without a program table entry the match uses the backend's names alone, with no AppImage
  // prefixes.
  const slicers::SlicerProgram* program = slicers::slicer_program(slicer_id);
  return slicers::names_program(exe, backend.exe_names, program ? program->appimage_prefixes : std::vector<std::string>{});
}

}  // namespace tolvane::backends
