// A project builder turns bare model files into a project on known-good settings for a printer,
// with no slicer window: the slicer's own engine imports the models. A backend that has one offers
// it as its `newjob` part; the session uses the same builder to import a model file into an open
// project (the open project then donates its settings).
//
// Builders are built once, read-only afterwards and shared by every thread. A build may take long
// (the engine reads the model); it runs on a build job's thread (slicing/build_job.hpp) or, for an
// import, on the request's thread without the state lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project {

// The model file extensions every builder accepts, lower case.
inline constexpr std::string_view MODEL_SUFFIXES[] = {".obj", ".stl", ".stp", ".step"};

// Whether `path` ends in one of MODEL_SUFFIXES, in any letter case.
bool is_model_file_name(const std::filesystem::path& path);

// What a finished build made: where the project ended up (the asked-for target, or the next free
// name beside it when a file took that name during the build) and the sentences to speak.
struct BuiltProject {
  std::filesystem::path target;
  std::vector<std::string> notes;
};

struct BuildOptions {
  // Arrange the new project's plates and save it. An import source is built without it: its
  // objects are placed by the importing session's own planning.
  bool centre_on_plate = true;
};

class ProjectBuilder {
 public:
  virtual ~ProjectBuilder() = default;

  // The settings source for `printer_name` among `candidates`, tried in the given order; nothing
  // when none fits. Never throws: a candidate that cannot be read is skipped.
  virtual std::optional<std::filesystem::path> find_donor(const std::vector<std::filesystem::path>& candidates,
                                                          std::string_view printer_name) const = 0;
  // The path of the new project for `model_path` in `projects_dir`, never an existing file.
  virtual std::filesystem::path unique_target(const std::filesystem::path& projects_dir,
                                              const std::filesystem::path& model_path) const = 0;
  // Builds a project at `target_path` (or the next free name beside it) from the models, with the
  // settings of `donor_path`, using the slicer program `exe`. Never writes the donor or a file it
  // did not create. Throws ProjectError in plain words, BuildCancelled when the build job was
  // cancelled; either way nothing it made is left behind.
  virtual BuiltProject create_project(const std::string& exe, const std::filesystem::path& donor_path,
                                      const std::vector<std::filesystem::path>& model_paths,
                                      const std::filesystem::path& target_path, BuildOptions options = {}) const = 0;
};

}  // namespace tolvane::project
