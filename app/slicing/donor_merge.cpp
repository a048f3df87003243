#include "slicing/donor_merge.hpp"

#include <algorithm>
#include <charconv>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/safe_file_write.hpp"
#include "platform/temp_folder.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/object_ops.hpp"
#include "project/project_session.hpp"
#include "project/project_text.hpp"
#include "project/project_triple.hpp"
#include "project_error.hpp"
#include "slicing/build_job.hpp"
#include "text/join.hpp"
#include "text/number_text.hpp"
#include "text/outside_json.hpp"
#include "zip/archive.hpp"
#include "zip/writer.hpp"

namespace tolvane::slicing {
namespace {

namespace fs = std::filesystem;

// Real project settings are some hundred kilobytes; the engine's result file a few.
constexpr std::uint64_t MAX_SETTINGS_BYTES = 32u << 20;
constexpr std::uintmax_t MAX_RESULT_BYTES = 16u << 20;
constexpr std::size_t COPY_PIECE_BYTES = 1 << 20;

constexpr std::string_view TRY_AGAIN = "Try again, or use the guided way further down the Start page.";

std::string reason_of(const std::exception& error) {
  if (dynamic_cast<const platform::NotAFile*>(&error)) return error.what();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
  return error.what();
}

// Whether something has the name (a link leading nowhere too); a name that cannot be examined
// counts as taken.
bool is_taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The name without its extension: "blind-Benchy" for "blind-Benchy.stl", "" for ".stl".
std::string stem_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

fs::path numbered(const fs::path& folder, const std::string& stem, int number) {
  return folder / (number < 2 ? stem + ".3mf" : stem + " (" + std::to_string(number) + ").3mf");
}

// The first free name after `taken` in the unique_target series: "Part (3).3mf" after
// "Part (2).3mf", "Part (2).3mf" after "Part.3mf".
fs::path next_free_name(const fs::path& taken) {
  std::string stem = stem_of(taken);
  int number = 1;
  if (stem.ends_with(')')) {
    const std::size_t open = stem.rfind(" (");
    int found = 0;
    if (open != std::string::npos) {
      const char* first = stem.data() + open + 2;
      const char* last = stem.data() + stem.size() - 1;
      auto [end, error] = std::from_chars(first, last, found);
      if (error == std::errc() && end == last && found >= 2 && *first != '0') {
        stem.resize(open);
        number = found;
      }
    }
  }
  fs::path candidate;
  do candidate = numbered(taken.parent_path(), stem, ++number);
  while (is_taken(candidate));
  return candidate;
}

// A path the engine finds from its staging folder: absolute when it names a folder at all, so
// that "./BambuStudio" or a relative model path does not change meaning there. A bare program
// name stays one, to be looked up on PATH.
std::string for_the_engine(const std::string& exe) {
  if (exe.find('/') == std::string::npos) return exe;
  return fs::absolute(exe).string();
}

// Removes the staging folder with everything in it, however the build ends.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The project a build moved into place, removed unless the build keeps it.
class MadeProject {
 public:
  explicit MadeProject(fs::path path) : path_(std::move(path)) {}
  ~MadeProject() {
    std::error_code ignored;
    if (!kept_) fs::remove(path_, ignored);
  }
  MadeProject(const MadeProject&) = delete;
  MadeProject& operator=(const MadeProject&) = delete;
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

StagingFolder make_staging_folder() {
  try {
    return StagingFolder(platform::make_temp_folder(STAGING_PREFIX));
  } catch (const std::exception& error) {
    throw ProjectError("Tolvane could not make a temporary folder to build the project in (" + reason_of(error) +
                       "). Check that the disk is not full, and try again.");
  }
}

// The engine's result file, or nothing when it is missing, is not a JSON object or has no
// numeric return_code.
std::optional<nlohmann::json> read_result(const fs::path& file) {
  try {
    nlohmann::json result = text::parse_outside_json<nlohmann::json>(
        platform::read_whole_file(platform::system_file_system(), file, MAX_RESULT_BYTES));
    if (result.is_object() && result.contains("return_code") && result["return_code"].is_number()) return result;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A copy of `source` in `folder` under a fresh name of its own, flushed to the disk, for a move
// that cannot cross file systems. Throws std::system_error; nothing is then left of the copy.
fs::path copy_into(platform::FileSystem& files, const fs::path& source, const fs::path& folder) {
  fs::path copy;
  platform::FileSystem::Handle handle = -1;
  for (int number = 1; handle < 0; ++number) {
    copy = folder / (".tolvane-new-project-" + std::to_string(number) + ".3mf.part");
    try {
      handle = files.create_new(copy, 0644);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || number >= 1000) throw;
    }
  }
  try {
    platform::FileReader reader(files, source);
    std::string piece(COPY_PIECE_BYTES, '\0');
    while (std::size_t got = reader.read(piece.data(), piece.size())) files.write(handle, std::string_view(piece).substr(0, got));
    files.sync(handle);
    platform::FileSystem::Handle closing = handle;
    handle = -1;
    files.close(closing);
  } catch (...) {
    if (handle >= 0) {
      try {
        files.close(handle);
      } catch (...) {
      }
    }
    try {
      files.remove(copy);
    } catch (...) {
    }
    throw;
  }
  return copy;
}

// Moves the new project to `target`, or to the next free name beside it when a file took that
// name meanwhile: a move that never replaces a file, so nothing the user has is overwritten.
// Across file systems the project is first copied into the target's folder. Answers where it went.
fs::path move_into_place(platform::FileSystem& files, const fs::path& made, const fs::path& target) {
  fs::path source = made;
  fs::path copy;  // the copy beside the target, while there is one
  fs::path candidate = target;
  try {
    while (true) {
      try {
        files.rename_new(source, candidate);
        break;
      } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists) {
          candidate = next_free_name(candidate);
        } else if (error.code() == std::errc::cross_device_link && copy.empty()) {
          copy = copy_into(files, made, candidate.parent_path());
          source = copy;
        } else {
          throw;
        }
      }
    }
  } catch (const std::exception& error) {
    if (!copy.empty()) {
      try {
        files.remove(copy);
      } catch (...) {
      }
    }
    throw ProjectError("The new project could not be put in " + target.parent_path().string() + " (" +
                       reason_of(error) + "). Check that the folder exists and can be written to, and try again.");
  }
  try {
    files.sync_folder(candidate.parent_path());
  } catch (...) {
    // The project is in place; only its durability across a power cut is less certain.
  }
  return candidate;
}

// Stages an arrange of every plate that holds an object (the only plate when the project has no
// plate list) and saves when anything was staged. Throws ProjectError.
void arrange_every_plate(project::ProjectSession& session) {
  bool staged = false;
  const std::vector<project::Plate> plates = session.plates();
  if (plates.empty()) {
    staged = session.stage_arrange("").count > 0;
  } else {
    for (const project::Plate& plate : plates)
      if (!plate.object_ids.empty()) staged = session.stage_arrange(plate.id).count > 0 || staged;
  }
  if (staged) session.save();
}

}  // namespace

std::vector<std::string> build_merge_command(const std::string& exe, const fs::path& donor_path,
                                             const std::vector<fs::path>& models, const std::string& out_name) {
  std::vector<std::string> command = {exe, "--allow-newer-file", "--arrange", "1", "--export-3mf", out_name,
                                      donor_path.string()};
  for (const fs::path& model : models) command.push_back(model.string());
  return command;
}

void remove_objects(const fs::path& project_path, const std::vector<std::string>& object_ids) {
  zip::ZipEntries entries;
  try {
    entries = project::load_entries(project_path);
  } catch (const std::exception& error) {
    throw ProjectError("Could not read the file as a 3MF archive: " + std::string(error.what()));
  }
  const std::string* model = entries.find(project::MODEL_ENTRY);
  const std::string* settings = entries.find(project::MODEL_SETTINGS_ENTRY);
  if (!model || !settings)
    throw ProjectError("The project the slicer engine built is missing " +
                       std::string(!model ? project::MODEL_ENTRY : project::MODEL_SETTINGS_ENTRY) +
                       ", so it cannot be used. " + std::string(TRY_AGAIN));
  project::ProjectTriple triple(entries, *model, *settings);
  for (const std::string& id : object_ids) triple = project::remove_bambu(std::move(triple), id);
  const std::vector<zip::EntryView> views = triple.entry_views();
  std::string archive;
  try {
    archive = zip::write_zip(std::span<const zip::EntryView>(views));
    platform::write_file_safely(project_path, archive);
  } catch (const std::exception& error) {
    throw ProjectError("The project the slicer engine built could not be written back (" + reason_of(error) + "). " +
                       std::string(TRY_AGAIN));
  }
}

std::optional<fs::path> BambuProjectBuilder::find_donor(const std::vector<fs::path>& candidates,
                                                        std::string_view printer_name) const {
  for (const fs::path& candidate : candidates) {
    try {
      std::error_code error;
      if (!fs::is_regular_file(candidate, error)) continue;
      const zip::ZipArchive archive = zip::ZipArchive::open(candidate);
      if (!archive.contains(project::PROJECT_SETTINGS_ENTRY)) continue;
      if (archive.entry_size(project::PROJECT_SETTINGS_ENTRY) > MAX_SETTINGS_BYTES) continue;
      const nlohmann::json settings =
          text::parse_outside_json<nlohmann::json>(archive.read(project::PROJECT_SETTINGS_ENTRY));
      if (!settings.is_object()) continue;
      const auto printer = settings.find("printer_settings_id");
      if (printer != settings.end() && printer->is_string() && printer->get_ref<const std::string&>() == printer_name)
        return candidate;
    } catch (const std::exception&) {
      // Not an archive, damaged, or not JSON: not a donor.
    }
  }
  return std::nullopt;
}

fs::path BambuProjectBuilder::unique_target(const fs::path& projects_dir, const fs::path& model_path) const {
  std::string stem = stem_of(model_path);
  if (stem.empty()) stem = "new project";
  fs::path target = numbered(projects_dir, stem, 1);
  for (int number = 2; is_taken(target); ++number) target = numbered(projects_dir, stem, number);
  return target;
}

project::BuiltProject BambuProjectBuilder::create_project(const std::string& exe, const fs::path& donor_path,
                                                          const std::vector<fs::path>& model_paths,
                                                          const fs::path& target_path,
                                                          project::BuildOptions options) const {
  // The merge keeps these ids, so they name exactly the donor's own objects afterwards.
  std::vector<std::string> donor_ids;
  {
    const project::ProjectSession donor(donor_path);
    for (const project::ProjectObject& object : donor.objects())
      if (std::find(donor_ids.begin(), donor_ids.end(), object.id) == donor_ids.end()) donor_ids.push_back(object.id);
  }

  project::BuiltProject built;
  {
    const StagingFolder staging = make_staging_folder();
    stage("The slicer's engine is reading the model and building the project.");
    std::vector<fs::path> models;
    for (const fs::path& model : model_paths) models.push_back(fs::absolute(model));
    platform::ProcessOptions engine;
    engine.arguments =
        build_merge_command(for_the_engine(exe), fs::absolute(donor_path), models, std::string(MERGE_OUT_NAME));
    engine.working_folder = staging.path();
    engine.output = platform::ProcessOptions::Output::discard;
    try {
      run(engine, limits_.merge_time_limit);
    } catch (const EngineTimedOut&) {
      const double minutes = std::chrono::duration<double>(limits_.merge_time_limit).count() / 60;
      throw ProjectError("The slicer engine was still building the project after " + text::general_number(minutes) +
                         " minutes and was stopped. " + std::string(TRY_AGAIN));
    } catch (const platform::ProcessStartError& error) {
      throw ProjectError("The slicer engine could not be started (" + std::string(error.what()) +
                         "). Check the slicer path on the Settings page.");
    }

    const std::optional<nlohmann::json> result = read_result(staging.path() / "result.json");
    if (!result)
      throw ProjectError("The slicer engine ended without writing its result file while building the project, so the "
                         "outcome is unknown. " + std::string(TRY_AGAIN));
    const nlohmann::json& code = result->at("return_code");
    if (code != 0) {
      const auto message = result->find("error_string");
      std::string words = message != result->end() && message->is_string() ? message->get<std::string>() : "";
      if (words.empty()) words = "(none; return code " + code.dump() + ")";
      throw ProjectError("The slicer engine could not build the project. Its own message: " + words);
    }
    const fs::path made = staging.path() / MERGE_OUT_NAME;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(made, error)))
      throw ProjectError("The slicer engine reported success but wrote no project file. " + std::string(TRY_AGAIN));

    stage("Checking the built project.");
    remove_objects(made, donor_ids);
    if (project::ProjectSession(made).objects().empty())
      throw ProjectError("The created project ended up without any object - the model file may not be importable. "
                         "The engine accepts STL, STEP and OBJ files.");

    platform::FileSystem& files = limits_.files ? *limits_.files : platform::system_file_system();
    built.target = move_into_place(files, made, target_path);
    retarget(built.target);
  }

  // From here the project is ours: a build that does not return it leaves nothing behind, on a
  // build job's thread or not.
  MadeProject made_project(built.target);
  std::vector<std::string> model_names;
  for (const fs::path& model : model_paths) model_names.push_back(model.filename().string());
  built.notes.push_back("Created " + built.target.filename().string() + " from " + text::join(model_names, ", ") +
                        " with the settings of " + donor_path.filename().string() + " as the starting point.");

  // A build cancelled by now ends without its project; arranging and saving it would only leave a
  // backup of it behind.
  if (cancel_requested()) throw BuildCancelled("Cancelled before the model was centred on the plate.");
  if (options.centre_on_plate) {
    stage("Centring the model on the plate.");
    try {
      project::ProjectSession session(built.target, project::SessionParts{.slicer_exe = exe});
      arrange_every_plate(session);
    } catch (const ProjectError&) {
      built.notes.push_back(
          "The model was left where the engine placed it - the Placement tab's Arrange button centres it.");
    }
  }
  made_project.keep();
  return built;
}

}  // namespace tolvane::slicing
