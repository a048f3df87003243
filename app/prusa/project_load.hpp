// Reading a saved PrusaSlicer project: the archive's entries and its three texts (the core model,
// the settings and the object configuration), each refusal in words that tell the user what to do.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_system.hpp"
#include "prusa/config_text.hpp"
#include "zip/entries.hpp"

namespace tolvane::prusa {

inline constexpr std::string_view MODEL_ENTRY = "3D/3dmodel.model";

struct PrusaProject {
  // Every entry, in archive order.
  zip::ZipEntries entries;
  std::string model_xml;
  std::string objects_xml;
  ConfigText settings;
};

// Throws ProjectError: the file is no readable archive; it lacks one of the three entries (a
// plain 3MF model has no settings); a text is not UTF-8; the settings text holds no setting.
PrusaProject load_prusa_project(const std::filesystem::path& path,
                                platform::FileSystem& files = platform::system_file_system());

}  // namespace tolvane::prusa
