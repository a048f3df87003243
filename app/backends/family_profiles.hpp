// The preset library of an Orca-family slicer. Such a slicer ships one folder of JSON presets per
// printer vendor ("<install>/resources/profiles/<vendor>") and records in its configuration folder
// which vendors the user installed; the library is the union of those vendors' Bambu-format
// libraries, with the user's presets from the flavour's own folder.
//
// One JsonPresetLibrary per vendor is made on first use and kept, so each keeps its caches of folder
// listings and learnt scopes. Missing folders are normal (a slicer never started has no
// configuration folder) and give empty roots and lists; only resolve_preset fails.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "project/profiles.hpp"
#include "slicers/flavour.hpp"

namespace tolvane::backends {

class FamilyProfiles : public project::PresetLibrary {
 public:
  // Every folder listing and preset file is read through `files`.
  explicit FamilyProfiles(slicers::Flavour flavour, platform::FileSystem& files = platform::system_file_system());
  ~FamilyProfiles() override;

  // The vendor folder names in use, in order: the sub-folders of "system" in the configuration
  // folder, sorted, else the flavour's default vendors; when the install's profiles folder is
  // found, only those it ships, else its first vendor folder in name order that holds a "machine"
  // folder (or none at all).
  std::vector<std::string> vendors(const std::string& slicer_exe) const;

  // The library root of the first vendor that has one.
  std::optional<std::filesystem::path> library_root(const std::string& slicer_exe) const override;
  // "user" in the configuration folder, when it exists.
  std::optional<std::filesystem::path> user_library_root() const override;
  // Each vendor's choosable presets in vendor order, each name once; a vendor that fails to list
  // is skipped.
  std::vector<std::string> list_presets(const std::string& slicer_exe, std::string_view scope) const override;
  std::vector<std::string> list_user_presets(std::string_view scope) const override;
  // The first vendor that resolves the name; else the last vendor's failure, or "No preset library
  // was found for {display name}." without any vendor. Throws ProfileError.
  project::ResolvedPreset resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                         std::string_view name) const override;
  // The first vendor's answer, or BBL's when there is no vendor.
  std::string scope_of(const std::string& slicer_exe, std::string_view key) const override;

  const slicers::Flavour& flavour() const { return flavour_; }

 private:
  const project::JsonPresetLibrary& library_of(const std::string& vendor) const;

  slicers::Flavour flavour_;
  platform::FileSystem* files_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::unique_ptr<project::JsonPresetLibrary>> libraries_;
};

}  // namespace tolvane::backends
