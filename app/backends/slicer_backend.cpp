/*
 * Holds what the backends share: opening a Bambu-format session and building the three preset
 * lists. Each list is made from two separate library calls, system then user, with any narrowing
 * applied to the first before the two are merged.
 */
#include "backends/slicer_backend.hpp"

#include <string_view>
#include <unordered_set>

#include "project/project_session.hpp"

namespace tolvane::backends {
namespace {

// Only ProjectError is swallowed; other exceptions pass through even when tolerating.
std::vector<std::string> listed(const std::function<std::vector<std::string>()>& list, bool tolerate_library_errors) {
  if (!tolerate_library_errors) return list();
  try {
    return list();
  } catch (const ProjectError&) {
    return {};
  }
}

// The system names followed by the user's names not already among them, both in their own order.
std::vector<std::string> with_user_presets(std::vector<std::string> names, const std::vector<std::string>& users) {
  // Seeding the set with the system names and adding each user name as it is met drops repeated
  // user names too: A, B plus B, C, C gives A, B, C.
  std::unordered_set<std::string> seen(names.begin(), names.end());
  for (const std::string& name : users)
    if (seen.insert(name).second) names.push_back(name);
  return names;
}

}  // namespace

std::shared_ptr<project::ProjectSession> SlicerBackend::open_bambu_format_project(const std::filesystem::path& path,
                                                                                  const std::string& slicer_exe) const {
  // newjob may be null here; a backend that sets no builder passes that on to the session.
  auto session = std::make_shared<project::ProjectSession>(
      path, project::SessionParts{.slicer_exe = slicer_exe, .presets = profiles, .compat = compat, .catalog = catalog,
                                   .builder = newjob});
  session->set_slicer_name(display_name);
  return session;
}

PresetLists build_preset_lists(const project::PresetLibrary& library, const std::string& slicer_exe,
                               const PresetNarrowing& narrow, bool tolerate_library_errors) {
  auto scope_list = [&](std::string_view scope, bool narrowed) {
    std::vector<std::string> system =
        listed([&] { return library.list_presets(slicer_exe, scope); }, tolerate_library_errors);
    // Narrowing comes before the merge, so the user's presets are never filtered by it, and a user
    // preset whose system namesake was narrowed away is still listed.
    if (narrowed && narrow) system = narrow(std::move(system));
    return with_user_presets(std::move(system),
                             listed([&] { return library.list_user_presets(scope); }, tolerate_library_errors));
  };
  PresetLists lists;
  lists.process = scope_list("process", true);
  lists.filament = scope_list("filament", true);
  lists.machine = scope_list("machine", false);
  return lists;
}

}  // namespace tolvane::backends
