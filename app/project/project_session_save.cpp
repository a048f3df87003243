// The writing side of the project session: the stale-file guard, reload, backups and restore, and
// the save. Whatever happens during a save or a restore, the project file ends as it was or as
// written and verified, and the message says which.
#include <algorithm>
#include <system_error>

#include "platform/safe_file_write.hpp"
#include "project/changed_settings.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/object_override_text.hpp"
#include "project/object_ops.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "text/join.hpp"
#include "text/json_text.hpp"
#include "zip/writer.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;
using Kind = StagedChange::Kind;
namespace fs = std::filesystem;


std::string reason_of(const std::exception& error) {
  if (dynamic_cast<const platform::NotAFile*>(&error)) return error.what();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
  return error.what();
}

}  // namespace

// ---- The stale-file guard and reload ------------------------------------------------------------

bool ProjectSession::is_stale() const {
  std::optional<FileStamp> loaded_stamp = loaded()->stamp;
  if (!loaded_stamp) return true;
  std::optional<FileStamp> now = file_stamp(path(), files());
  return !now || *now != *loaded_stamp;
}

void ProjectSession::refuse_if_stale(std::string_view what) const {
  if (!is_stale()) return;
  std::string slicer = slicer_name().empty() ? "Bambu Studio" : slicer_name();
  throw ProjectError("The project file changed on disk after Tolvane read it - probably saved from " + slicer +
                     ". To avoid destroying that newer version, " + std::string(what) +
                     " was NOT done. Press 'Reload the file from disk' on any editor tab to pick up the newer version "
                     "first.");
}

std::vector<std::string> ProjectSession::reload() {
  std::shared_ptr<const StagedChanges> dropped = pending();
  load();
  replace_pending({});
  std::vector<std::string> lines = {"Reloaded " + path().filename().string() + " from disk."};
  if (!dropped->empty()) {
    std::vector<std::string> labels;
    for (const StagedChange& change : *dropped) labels.push_back(change.label);
    lines.push_back(std::to_string(dropped->size()) +
                    " staged change(s) were discarded because they described the older version: " +
                    text::join(labels, ", ") + ".");
  }
  return lines;
}

// ---- Backups and restore ------------------------------------------------------------------------

fs::path ProjectSession::backup_dir() const { return ProjectBackups(path(), files()).folder(); }

std::vector<BackupEntry> ProjectSession::list_backups() const {
  try {
    return ProjectBackups(path(), files()).list();
  } catch (const std::system_error&) {
    return {};
  }
}

std::vector<std::string> ProjectSession::restore_backup(std::string_view backup_name) {
  if (backup_name.find('/') != std::string_view::npos || backup_name.find('\\') != std::string_view::npos)
    throw ProjectError("That is not one of this project's backups.");
  ProjectBackups backups(path(), files());
  bool exists = false;
  if (backups.is_backup_name(backup_name)) {
    for (const BackupEntry& entry : backups.list()) exists = exists || entry.name == backup_name;
  }
  if (!exists) throw ProjectError("That backup was not found - the Backups page shows the ones that exist.");
  refuse_if_stale("restoring");

  // The version being replaced is kept first, so that the restore itself can be undone. Pruning
  // waits until the restore is done, and never takes the backup being restored.
  const fs::path current = backups.write("restore");
  const fs::path chosen = backups.folder() / std::string(backup_name);
  const std::size_t dropped = pending()->size();
  try {
    platform::copy_file_safely(chosen, path(), files());
    replace_pending({});
    load();
  } catch (const std::exception& error) {
    const std::string reason = reason_of(error);
    try {
      platform::copy_file_safely(current, path(), files());
      load();
    } catch (const std::exception&) {
      throw ProjectError("The backup could not be restored (" + reason +
                         "), and putting the version you had back failed too. That version is kept in the backups "
                         "folder as " + current.filename().string() + ".");
    }
    throw ProjectError("The backup could not be restored (" + reason + "). The project is unchanged.");
  }
  const std::vector<std::string> named = {std::string(backup_name), current.filename().string()};
  if (!backups.prune(named)) backups.prune(named);
  std::vector<std::string> lines = {
      "Restored the version from " + std::string(backup_name) + ".",
      "The version you had until now is kept as " + current.filename().string() +
          ", so this restore can be undone the same way."};
  if (dropped > 0)
    lines.push_back(std::to_string(dropped) + " staged change(s) were discarded - they belonged to the replaced version.");
  return lines;
}

// ---- The save -----------------------------------------------------------------------------------

std::string ProjectSession::write_override(std::string_view ms_xml, std::string_view objectid, std::string_view key,
                                           const std::optional<std::string>& value) const {
  return write_object_override(ms_xml, objectid, key, value);
}

std::vector<std::string> ProjectSession::save() {
  if (std::string reason = read_only_reason(); !reason.empty()) throw ProjectError(reason);
  const View now = view();
  const StagedChanges& changes = *now.pending;
  if (changes.empty()) return {"No changes to save."};
  refuse_if_stale("saving");

  // Working copies: the model and model settings texts over the loaded entries (which are
  // never copied), the settings and their changed-settings bookkeeping.
  const LoadedProject& project = *now.loaded;
  ProjectTriple triple(project.entries, std::string(project.model_xml), std::string(project.ms_xml));
  Json settings = project.settings;
  const int filaments = count_filaments(project.settings, project.plates);
  ChangedSettings changed(settings.value(std::string(CHANGED_SETTINGS_KEY), Json()), filaments);

  try {
    // New plates, placements and plate moves, then the plate shifts they cause; then copies,
    // removals and imports, which place what they add on the plates laid out by then.
    const std::map<int, std::string> created = write_placements(now, triple);
    write_object_operations(now, triple, created);
  } catch (const std::invalid_argument& error) {
    throw ProjectError("The placements could not be written (" + std::string(error.what()) + "). Nothing was written.");
  }
  for (const StagedChange& change : changes) {
    switch (change.kind) {
      case Kind::setting:
        settings[change.key] = change.new_value;
        changed.register_change(change.key, scope_of(change.key), change.old_value, change.new_value);
        break;
      case Kind::object_setting: {
        std::string value = text::json_as_text(change.new_value);
        triple.ms_xml = write_override(triple.ms_xml, change.objectid, change.key,
                                       value.empty() ? std::nullopt : std::optional<std::string>(value));
        break;
      }
      case Kind::extruder:
        triple.ms_xml = write_override(triple.ms_xml, change.objectid, "extruder", text::json_as_text(change.new_value));
        break;
      case Kind::move:
      case Kind::rotate:
      case Kind::scale:
      case Kind::orient:
      case Kind::replate:
      case Kind::replate_new:
      case Kind::copy:
      case Kind::remove:
      case Kind::add_model:
        break;  // written above
      default:
        throw ProjectError("This version of Tolvane cannot save the change \"" + change.label +
                           "\" yet. Discard it on the Review page and save again.");
    }
  }
  settings[std::string(CHANGED_SETTINGS_KEY)] = changed.to_json();

  // The slicer refuses a file with a reference that leads nowhere; one the loaded file already had
  // is not this save's doing and does not stop it.
  if (triple.model_xml != project.model_xml || triple.ms_xml != project.ms_xml || !triple.changed_names().empty()) {
    const std::vector<std::string> before =
        dangling_references(ProjectTriple(project.entries, std::string(project.model_xml), std::string(project.ms_xml)));
    std::vector<std::string> introduced;
    for (const std::string& problem : dangling_references(triple))
      if (std::find(before.begin(), before.end(), problem) == before.end()) introduced.push_back(problem);
    if (!introduced.empty())
      throw ProjectError("The changes would leave the project with references to things it no longer holds (" +
                         text::join(introduced, "; ") + "), so nothing was written.");
  }

  // The new archive is built whole before anything on disk is touched.
  if (triple.contains(PROJECT_SETTINGS_ENTRY))
    triple.put(std::string(PROJECT_SETTINGS_ENTRY),
               project_settings_text(settings, project.entries.at(PROJECT_SETTINGS_ENTRY)));
  const std::vector<zip::EntryView> entries = triple.entry_views();
  const std::vector<std::string> names = triple.names();
  std::string archive;
  try {
    archive = zip::write_zip(std::span<const zip::EntryView>(entries));
  } catch (const zip::ZipError& error) {
    throw ProjectError("The project could not be put together for saving (" + std::string(error.what()) +
                       "). Nothing was written.");
  }

  ProjectBackups backups(path(), files());
  const fs::path backup = backups.write("save");
  // Pruning is best effort; when it stumbles it is tried once more as the save ends, however it
  // ends, so that the folder does not grow.
  const std::string backup_name = backup.filename().string();
  struct PruneAgain {
    const ProjectBackups& backups;
    std::vector<std::string> spared;
    bool needed = false;
    ~PruneAgain() {
      if (needed) backups.prune(spared);
    }
  } prune_again{backups, {backup_name}};
  prune_again.needed = !backups.prune(prune_again.spared);
  // Puts the original back; false when even that failed.
  auto put_back = [&] {
    try {
      platform::copy_file_safely(backup, path(), files());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };

  try {
    platform::write_file_safely(path(), archive, files());
  } catch (const std::exception& error) {
    std::string outcome = put_back() ? "The original file was restored from the backup, so nothing is lost."
                                     : "Restoring the backup also failed - the last good version is still in the "
                                       "backups folder as " + backup_name + ".";
    throw ProjectError("The project file could not be written (" + reason_of(error) +
                       "). If it is open in Bambu Studio, close it there and save again. " + outcome);
  }

  // The model as loaded was checked as XML in the background; when it goes back unchanged, the
  // written copy only has to be the same bytes.
  std::map<std::string, std::string_view, std::less<>> known_well_formed;
  if (triple.model_xml == project.model_xml && project.model_verdict && !project.model_verdict->wait())
    known_well_formed.emplace(std::string(MODEL_ENTRY), project.model_xml);
  // Whatever XML the save added or rewrote is read back and checked, not only the two texts.
  std::vector<std::string> rewritten_xml;
  for (const std::string& name : triple.changed_names())
    if (is_xml_entry(name)) rewritten_xml.push_back(name);
  std::vector<std::string> problems;
  try {
    problems = verify(path(), names, known_well_formed, files(), rewritten_xml);
  } catch (const std::exception& error) {
    problems = {"the written file could not be read back as an archive (" + std::string(error.what()) + ")"};
  }
  if (!problems.empty()) {
    if (put_back())
      throw ProjectError("Verification failed, so the original file was restored untouched. Problems: " +
                         text::join(problems, "; "));
    throw ProjectError("Verification failed, and restoring the backup also failed - the last good version is still in "
                       "the backups folder as " + backup_name + ". Problems: " + text::join(problems, "; "));
  }

  // What was written and verified is what is in memory: the new load is made from it rather than
  // read back once more.
  zip::ZipEntries written;
  written.reserve(entries.size());
  for (const zip::EntryView& entry : entries) written.set(std::string(entry.name), std::string(entry.bytes));
  std::shared_ptr<LoadedProject> fresh = make_loaded(std::move(written), file_stamp(path(), files()));
  replace_pending({});
  use_load(std::move(fresh));
  const std::size_t count = changes.size();
  return {"Saved and verified: " + std::to_string(count) + " change" + (count == 1 ? "" : "s") + " written to " +
              path().filename().string() + ".",
          "The previous version is kept in the backups folder as " + backup_name + " - see the Backups tab."};
}

}  // namespace tolvane::project
