/*
 * Serves presets for a slicer whose profiles are split over several vendor folders. The vendors
 * method decides which folders count, library_of hands out one library object per vendor, and the
 * lookups go through the vendors in order, so that order decides which answer wins. Folders are
 * examined afresh on every call, while the library objects are kept for the life of this object.
 */
#include "backends/family_profiles.hpp"

#include <algorithm>
#include <unordered_set>

#include "slicers/slicer_programs.hpp"

namespace tolvane::backends {
namespace {

namespace fs = std::filesystem;

// The names of the sub-folders of `folder`, sorted; none when it is missing.
std::vector<std::string> sub_folders(platform::FileSystem& files, const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& sub_folder : platform::folders_in(files, folder)) names.push_back(sub_folder.filename().string());
  return names;
}

// The install's shipped profiles folder, when a program path is given and it is there.
std::optional<fs::path> shipped_profiles(platform::FileSystem& files, const std::string& slicer_exe) {
  // The first resource folder that holds "profiles" wins.
  for (const fs::path& resources : slicers::resource_folders(slicer_exe))
    if (platform::is_folder(files, resources / "profiles")) return resources / "profiles";
  return std::nullopt;
}

}  // namespace

// Only a pointer to the file system is kept, so it must outlive this object.
FamilyProfiles::FamilyProfiles(slicers::Flavour flavour, platform::FileSystem& files)
    : flavour_(std::move(flavour)), files_(&files) {}

FamilyProfiles::~FamilyProfiles() = default;

const project::JsonPresetLibrary& FamilyProfiles::library_of(const std::string& vendor) const {
  // The lock covers finding and creating the entry, not the later use of the library. The returned
  // reference stays good after unlocking because each library sits behind its own pointer, which
  // does not move when the map grows.
  std::lock_guard guard(mutex_);
  std::unique_ptr<project::JsonPresetLibrary>& library = libraries_[vendor];
  // Indexing the map has already added an empty pointer for a new vendor, so this creates the
  // library on first use. Its callback captures this, which holds as long as the libraries are
  // owned here.
  if (!library) {
    // Every vendor reads the same user folder, found afresh on each call: the slicer may create it
    // while Tolvane runs.
    library = std::make_unique<project::JsonPresetLibrary>(vendor, [this] { return user_library_root(); }, *files_);
  }
  return *library;
}

std::vector<std::string> FamilyProfiles::vendors(const std::string& slicer_exe) const {
  std::vector<std::string> candidates;
  // Vendors found in the slicer's own "system" folder come first; the flavour's defaults step in
  // only when that yields none.
  if (std::optional<fs::path> config = flavour_.appdata_root()) candidates = sub_folders(*files_, *config / "system");
  if (candidates.empty()) candidates = flavour_.default_vendors;
  std::optional<fs::path> shipped = shipped_profiles(*files_, slicer_exe);
  // With no shipped profiles to compare against, the candidates are returned unfiltered.
  if (!shipped) return candidates;
  // Keeps the candidates the install also ships, in their order: from A, B and C with only B and C
  // shipped, the result is B, C.
  std::vector<std::string> in_use;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(in_use),
               [&](const std::string& vendor) { return platform::is_folder(*files_, *shipped / vendor); });
  if (!in_use.empty()) return in_use;
  // No candidate is shipped, so a single vendor stands in: the first shipped folder with a
  // "machine" sub-folder.
  for (const std::string& vendor : sub_folders(*files_, *shipped))
    if (platform::is_folder(*files_, *shipped / vendor / "machine")) return {vendor};
  return {};
}

std::optional<fs::path> FamilyProfiles::library_root(const std::string& slicer_exe) const {
  for (const std::string& vendor : vendors(slicer_exe))
    if (std::optional<fs::path> root = library_of(vendor).library_root(slicer_exe)) return root;
  return std::nullopt;
}

std::optional<fs::path> FamilyProfiles::user_library_root() const {
  std::optional<fs::path> config = flavour_.appdata_root();
  if (!config || !platform::is_folder(*files_, *config / "user")) return std::nullopt;
  return *config / "user";
}

std::vector<std::string> FamilyProfiles::list_presets(const std::string& slicer_exe, std::string_view scope) const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const std::string& vendor : vendors(slicer_exe)) {
    try {
      // The set takes its own copy of the name before the move, and a name offered by two vendors
      // keeps the place of the first.
      for (std::string& name : library_of(vendor).list_presets(slicer_exe, scope))
        if (seen.insert(name).second) names.push_back(std::move(name));
    } catch (const ProjectError&) {
      // One vendor's unreadable folder should not hide the others' presets.
    }
  }
  return names;
}

std::vector<std::string> FamilyProfiles::list_user_presets(std::string_view scope) const {
  // The user folder is the same for every vendor.
  const std::string vendor = flavour_.default_vendors.empty() ? "BBL" : flavour_.default_vendors.front();
  return library_of(vendor).list_user_presets(scope);
}

project::ResolvedPreset FamilyProfiles::resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                                       std::string_view name) const {
  std::optional<std::string> last_failure;
  for (const std::string& vendor : vendors(slicer_exe)) {
    try {
      // Only a ProfileError leads on to the next vendor; any other exception reaches the caller.
      // If every vendor fails, the message of the last one is thrown.
      return library_of(vendor).resolve_preset(slicer_exe, scope, name);
    } catch (const project::ProfileError& failure) {
      last_failure = failure.what();
    }
  }
  if (last_failure) throw project::ProfileError(*last_failure);
  // Reached only when vendors returned nothing, since each failed attempt leaves a message.
  throw project::ProfileError("No preset library was found for " + flavour_.display_name + ".");
}

std::string FamilyProfiles::scope_of(const std::string& slicer_exe, std::string_view key) const {
  // Only the first vendor is asked, with "BBL" standing in when there is none.
  std::vector<std::string> in_use = vendors(slicer_exe);
  return library_of(in_use.empty() ? "BBL" : in_use.front()).scope_of(slicer_exe, key);
}

}  // namespace tolvane::backends
