/*
 * Loads a project through a series of checks, each resting on the one before: the archive opens,
 * the three named entries exist, their text is valid UTF-8, and the settings parse to something. A
 * failed check throws, so a caller never gets a half-filled project. The model and object texts
 * are copied out, and the entry table keeps its own.
 */
#include "prusa/project_load.hpp"

#include "project/edit_bambu_3mf.hpp"
#include "project_error.hpp"
#include "text/utf8.hpp"

namespace tolvane::prusa {

PrusaProject load_prusa_project(const std::filesystem::path& path, platform::FileSystem& files) {
  PrusaProject project;
  try {
    project.entries = project::load_entries(path, files);
  } catch (const std::exception& error) {
    throw ProjectError("Could not read the file as a 3MF archive: " + std::string(error.what()));
  }
  for (std::string_view name : {MODEL_ENTRY, CONFIG_ENTRY, MODEL_CONFIG_ENTRY}) {
    if (!project.entries.contains(name))
      throw ProjectError("This file is missing " + std::string(name) +
                         ", so it is not a saved PrusaSlicer project (a plain 3MF model has no settings inside). Open "
                         "the model in PrusaSlicer, save the project once (Ctrl+S), and try again.");
  }
  // Must follow the loop above, which makes sure that at() finds each name, and must precede
  // parse_config, so that damaged bytes are reported by place instead of being parsed.
  for (std::string_view name : {MODEL_ENTRY, CONFIG_ENTRY, MODEL_CONFIG_ENTRY}) {
    const std::string& text = project.entries.at(name);
    if (std::size_t bad = text::first_invalid_utf8(text); bad != std::string_view::npos)
      throw ProjectError("A text entry inside this project is damaged (not valid UTF-8: " +
                         text::invalid_utf8_place(name, text, bad) +
                         "). Open the model in PrusaSlicer and save the project again to get a clean file.");
  }
  project.model_xml = project.entries.at(MODEL_ENTRY);
  project.objects_xml = project.entries.at(MODEL_CONFIG_ENTRY);
  project.settings = parse_config(project.entries.at(CONFIG_ENTRY));
  if (project.settings.empty())
    throw ProjectError("The settings entry of this project holds no settings, so this is not a normal PrusaSlicer "
                       "project. Save the project from PrusaSlicer once and try again.");
  return project;
}

}  // namespace tolvane::prusa
