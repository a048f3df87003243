// The Bambu Studio project builder: the donor merge.
//
// A project that Bambu Studio's engine builds from loose preset files refuses to slice for some
// printers, while one saved by the slicer's window slices fine. So the newest project already
// saved for the chosen printer donates its settings: the engine merges the model files into it
// (the project first on the command line, the models after it), the merged project keeps the
// donor's settings nearly verbatim and its object ids unchanged, the donor's objects are then
// removed (the engine's parser refuses a project with no object, so they cannot go beforehand),
// and what remains is arranged on the plate. The donor itself is only ever read.
//
// Builds run on a build job's thread (slicing/build_job.hpp), which gives them progress text and
// cancel; outside a job they run the same way without either.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "project/project_builder.hpp"

namespace tolvane::slicing {

// Seconds the merge may take before the engine is stopped.
inline constexpr int MERGE_TIMEOUT_S = 3600;
// The name the engine writes the merged project under, in the staging folder.
inline constexpr std::string_view MERGE_OUT_NAME = "new-project.3mf";
// The start of every staging folder's name, in the system's temporary folder.
inline constexpr std::string_view STAGING_PREFIX = "tolvane-newjob-";

// The merge's arguments, exactly: the program, "--allow-newer-file" (without it the engine stops
// at its own version check before writing its result file), "--arrange", "1", "--export-3mf", the
// output name, the donor, then each model.
std::vector<std::string> build_merge_command(const std::string& exe, const std::filesystem::path& donor_path,
                                             const std::vector<std::filesystem::path>& models,
                                             const std::string& out_name);

// Removes the objects with these ids from the project file at `project_path`: their model
// objects and build items, their model settings blocks, plate records and assemble lines, and the
// mesh files (with their relationships) that no remaining object uses. Every other entry keeps its
// bytes. At least one object must remain; the caller sees to that. Throws ProjectError when the
// file cannot be read as a Bambu-format project or written back; the file is then as it was.
void remove_objects(const std::filesystem::path& project_path, const std::vector<std::string>& object_ids);

class BambuProjectBuilder final : public project::ProjectBuilder {
 public:
  struct Limits {
    // How long the merge may take; MERGE_TIMEOUT_S but for tests.
    std::chrono::milliseconds merge_time_limit = std::chrono::seconds(MERGE_TIMEOUT_S);
    // Where the new project is moved to its place (the system's when none); a test's makes the
    // move cross file systems or fail.
    platform::FileSystem* files = nullptr;
  };

  BambuProjectBuilder() = default;
  explicit BambuProjectBuilder(Limits limits) : limits_(limits) {}

  // The first candidate, in the given order, that is an existing ZIP archive whose
  // "Metadata/project_settings.config" is valid JSON naming `printer_name` as its
  // printer_settings_id. Only the archive's directory and that one entry are read.
  std::optional<std::filesystem::path> find_donor(const std::vector<std::filesystem::path>& candidates,
                                                  std::string_view printer_name) const override;
  // "{stem}.3mf" in `projects_dir`, or "{stem} (2).3mf", "{stem} (3).3mf" and on when taken; the
  // stem is the model's file name without its extension, "new project" when that is empty.
  std::filesystem::path unique_target(const std::filesystem::path& projects_dir,
                                      const std::filesystem::path& model_path) const override;
  // Merges the models into the donor in a fresh staging folder, removes the donor's objects, moves
  // the result to `target_path` (the next free name beside it when a file took that name
  // meanwhile) and, with options.centre_on_plate, arranges every plate that holds an object and
  // saves. The staging folder goes whatever happens. Failures are ProjectErrors that say what to
  // do next; a cancelled build job gives BuildCancelled.
  project::BuiltProject create_project(const std::string& exe, const std::filesystem::path& donor_path,
                                       const std::vector<std::filesystem::path>& model_paths,
                                       const std::filesystem::path& target_path,
                                       project::BuildOptions options = {}) const override;

 private:
  Limits limits_;
};

}  // namespace tolvane::slicing
