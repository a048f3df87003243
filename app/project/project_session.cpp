/*
 * Holds one open project: an immutable load of the file plus a list of staged changes that are not
 * yet in it. Loading reads the archive, checks and indexes its texts into a fresh LoadedProject,
 * and swaps that in only once it is complete. Both the load and the staged list sit behind shared
 * pointers guarded by one mutex, so readers copy a pointer under the lock and then work on a
 * snapshot without it. The plain readers answer from the load alone, while the "effective" ones
 * replay the staged changes over it in list order.
 */
#include "project/project_session.hpp"

#include <algorithm>
#include <exception>
#include <future>

#include "project/bambu_catalog.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/mesh_text.hpp"
#include "project/preset_values.hpp"
#include "project/profiles.hpp"
#include "project_error.hpp"
#include "text/json_text.hpp"
#include "text/outside_json.hpp"
#include "text/utf8.hpp"
#include "zip/error.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string NOTE = "Project note: ";

// nlohmann's messages open with "[json.exception.parse_error.101] "; the user needs the rest.
std::string plain_json_reason(const std::exception& error) {
  std::string_view reason = error.what();
  if (reason.starts_with("[json.exception.")) {
    // Drops everything up to and including the "] ". A message without that mark is kept whole
    // rather than cut at a guess.
    std::size_t close = reason.find("] ");
    if (close != std::string_view::npos) reason.remove_prefix(close + 2);
  }
  return std::string(reason);
}

// The offset comes from first_invalid_utf8, where npos means the text is valid; then this returns
// without doing anything.
void refuse_if_not_utf8(std::string_view name, std::string_view text, std::size_t bad) {
  if (bad == std::string_view::npos) return;
  throw ProjectError("A text entry inside this project is damaged (not valid UTF-8: " + text::invalid_utf8_place(name, text, bad) +
                     "). Open the model in Bambu Studio and save the project again to get a clean file.");
}

// The project settings and the index of objects and plates, in the order their errors are told.
void read_settings_and_index(LoadedProject& project) {
  // JsonTooDeep is caught ahead of the general JSON error so that it keeps its own wording. Any
  // other exception passes through to make_loaded, which holds it back.
  try {
    project.settings = text::parse_outside_json<Json>(project.entries.at(PROJECT_SETTINGS_ENTRY));
  } catch (const text::JsonTooDeep& error) {
    throw ProjectError("project_settings.config cannot be read: " + std::string(error.what()) + ".");
  } catch (const Json::exception& error) {
    throw ProjectError("project_settings.config is not valid JSON: " + plain_json_reason(error));
  }
  if (!project.settings.is_object())
    throw ProjectError(
        "project_settings.config does not hold a settings object, so this is not a normal Bambu Studio project. "
        "Save the project from Bambu Studio once and try again.");
  // The order matters: the objects are built from the items, and the grid is measured from the
  // plates, objects and plate size, so it comes last.
  project.items = read_build_items(project.model_xml);
  project.objects = read_objects(project.items, project.ms_xml);
  project.overrides = read_overrides(project.ms_xml);
  project.plates = read_plates(project.ms_xml);
  project.plate_size = read_plate_size(project.settings);
  project.grid = measure_plate_grid(project.plates, project.objects, project.plate_size);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// No id means the first plate, and of plates sharing an id the first one is found. The pointer
// leads into the given load, so the caller must keep that load alive while using it.
const Plate* find_plate(const LoadedProject& project, std::optional<std::string_view> plate_id) {
  if (!plate_id) return project.plates.empty() ? nullptr : &project.plates.front();
  for (const Plate& plate : project.plates)
    if (plate.id == *plate_id) return &plate;
  return nullptr;
}

// Both halves must be present, or the result is an empty map. Callers test for an empty mode to
// learn that there is no map.
FilamentMap map_of(const Plate* plate) {
  if (!plate || !plate->filament_map_mode || !plate->filament_maps) return {};
  return {*plate->filament_map_mode, *plate->filament_maps};
}

// Json's own size() is 1 for a plain string or number, which would pass for a list of one value.
std::size_t list_length(const Json& value) { return value.is_array() ? value.size() : 0; }

}  // namespace

// ---- ShapeCache -------------------------------------------------------------------------------

std::optional<std::shared_ptr<const geometry::Mesh>> ShapeCache::find(const std::string& objectid) const {
  // The result has two levels: an empty optional means this object was never looked up, while a
  // null pointer inside it means it was looked up and gave no usable mesh.
  std::lock_guard lock(mutex_);
  auto found = shapes_.find(objectid);
  if (found == shapes_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const geometry::Mesh> ShapeCache::store(const std::string& objectid,
                                                        std::shared_ptr<const geometry::Mesh> mesh) {
  std::lock_guard lock(mutex_);
  // emplace does not overwrite, so when two threads read the same object the first mesh stays and
  // both callers get that one.
  return shapes_.emplace(objectid, std::move(mesh)).first->second;
}

// ---- Construction and loading -----------------------------------------------------------------

ProjectSession::ProjectSession(fs::path path, SessionParts parts)
    : ProjectSession(DeferLoad{}, std::move(path), std::move(parts)) {
  // The delegated constructor has finished by now, so if load() throws, the destructor still runs.
  load();
}

// Checks that the file is there but reads nothing from it. A load must be put in place with load()
// or use_load() before the readers that follow its pointer are called. A catalog or file system
// that is not supplied is replaced by the built-in one.
ProjectSession::ProjectSession(DeferLoad, fs::path path, SessionParts parts)
    : path_(std::move(path)),
      slicer_exe_(std::move(parts.slicer_exe)),
      presets_(std::move(parts.presets)),
      compat_(std::move(parts.compat)),
      catalog_(parts.catalog ? parts.catalog : &bambu_catalog()),
      pending_(std::make_shared<const StagedChanges>()),
      files_(parts.files ? parts.files : &platform::system_file_system()),
      builder_(std::move(parts.builder)) {
  std::optional<platform::FileInfo> info;
  try {
    info = platform::info_if_present(*files_, path_);
  } catch (const std::system_error&) {
    // A file that cannot be examined is not found either; the message says where Tolvane looked.
  }
  // A folder or other special file at this path is reported in the same way as a missing one.
  if (!info || !info->is_regular) throw ProjectError("File not found: " + path_.string());
}

ProjectSession::~ProjectSession() {
  // A closed project's staged imports die with it; their files would otherwise stay for good.
  try {
    // The empty second list means that no import is kept. Everything thrown is swallowed, because
    // an exception leaving a destructor ends the program.
    delete_import_sources(*pending_, {});
  } catch (...) {
  }
}

const SessionConstants& ProjectSession::constants() const { return BAMBU_SESSION_CONSTANTS; }

// The new load is built in full before it is swapped in, so a failed reload throws and leaves the
// earlier load in use. The staged changes are not touched.
void ProjectSession::load() { use_load(read_project()); }

void ProjectSession::use_load(std::shared_ptr<const LoadedProject> project) {
  std::lock_guard lock(mutex_);
  // The parameter takes over the old pointer and is destroyed after the lock, which is a local of
  // this function. Freeing a large project therefore does not hold up other threads.
  loaded_.swap(project);
  // The replaced load goes when its last reader lets go of it, not under the lock.
}

std::shared_ptr<LoadedProject> ProjectSession::read_project() const {
  // Stamped before reading: a change made while the file is read then shows as one later.
  std::optional<FileStamp> stamp = file_stamp(path_, *files_);
  zip::ZipEntries entries;
  try {
    entries = load_entries(path_, *files_);
  } catch (const std::exception& error) {
    // Whatever goes wrong while unpacking is turned into a ProjectError that carries the original
    // reason.
    throw ProjectError("Could not read the file as a 3MF archive: " + std::string(error.what()));
  }
  return make_loaded(std::move(entries), stamp);
}

// Builds a load in stages: required entries, index, UTF-8 checks, then the facts that rest on
// them. It does not install the result, so nothing here may go through loaded(), which would give
// the previous load or none.
std::shared_ptr<LoadedProject> ProjectSession::make_loaded(zip::ZipEntries entries, std::optional<FileStamp> stamp) const {
  auto project = std::make_shared<LoadedProject>();
  project->stamp = stamp;
  project->entries = std::move(entries);
  // The lookups with at() further down, including the one for the project settings, rely on all
  // three entries being present.
  for (std::string_view name : {MODEL_ENTRY, MODEL_SETTINGS_ENTRY, PROJECT_SETTINGS_ENTRY}) {
    if (!project->entries.contains(name))
      throw ProjectError("This file is missing " + std::string(name) +
                         ", so it is not a saved Bambu Studio project. Open the model in Bambu Studio, save the "
                         "project once (Ctrl+Shift+S), and try again.");
  }
  project->model_xml = project->entries.at(MODEL_ENTRY);
  project->ms_xml = project->entries.at(MODEL_SETTINGS_ENTRY);
  // The model is by far the largest text: its UTF-8 is checked on another core while this one
  // indexes it. A damaged text is still the first thing reported.
  std::future<std::size_t> model_check = std::async(std::launch::async | std::launch::deferred,
                                                    [model = project->model_xml] { return text::first_invalid_utf8(model); });
  // An indexing failure is held back because damaged text may be its real cause: the UTF-8 checks
  // get to speak first, and the failure is rethrown only if both texts pass.
  std::exception_ptr later_failure;
  try {
    read_settings_and_index(*project);
  } catch (...) {
    later_failure = std::current_exception();
  }
  // get() waits for the other thread, or runs the check right here if the library chose to defer
  // it.
  refuse_if_not_utf8(MODEL_ENTRY, project->model_xml, model_check.get());
  refuse_if_not_utf8(MODEL_SETTINGS_ENTRY, project->ms_xml, text::first_invalid_utf8(project->ms_xml));
  if (later_failure) std::rethrow_exception(later_failure);
  // The application and the sliced flag must be set before structure_check, which reads both.
  project->application = read_application(project->model_xml);
  project->sliced = std::any_of(project->entries.begin(), project->entries.end(),
                                [](const zip::ZipEntries::Entry& entry) { return is_plate_gcode(entry.name); });
  project->structure_notes = structure_check(*project);
  project->model_verdict = std::make_shared<const XmlVerdict>(project->model_xml);
  return project;
}

// An empty text means the project is not a sliced file and this gives no reason against editing.
std::string ProjectSession::read_only_reason() const {
  if (!loaded()->sliced) return "";
  return "This is a sliced file, made for the printer: its G-code would no longer match changed settings, so Tolvane "
         "changes nothing in it. To edit the settings, open " + project_file_to_edit() + " and slice again.";
}

std::string ProjectSession::project_file_to_edit() const {
  const std::string name = path_.filename().string();
  const std::string suffix = ".gcode.3mf";
  // The suffix has 10 characters and is compared without regard to case: "Cube.GCODE.3mf" has 14,
  // so the first 4 remain and the result names "Cube.3mf". A file called just ".gcode.3mf" has
  // nothing left to name and gets the general wording. Whether the named file exists is not
  // checked.
  if (name.size() > suffix.size() && text::ascii_lower(name.substr(name.size() - suffix.size())) == suffix)
    return "the project file " + name.substr(0, name.size() - suffix.size()) + ".3mf";
  return "the project file it was sliced from";
}

// Collects oddities that do not stop the project from opening; an empty list means none were
// found. It works on the load it is given because that load is not installed yet. The
// compatibility and preset parts are optional, and their notes are skipped when they are absent.
std::vector<std::string> ProjectSession::structure_check(const LoadedProject& project) const {
  std::vector<std::string> notes;
  if (project.sliced)
    notes.push_back(NOTE + "this is a sliced file, made for the printer. Its settings are shown, but Tolvane changes "
                           "nothing in it; to edit them, open " + project_file_to_edit() + ".");
  if (compat_) {
    std::string caution = compat_->unverified_note(project.application, "This project");
    if (!caution.empty()) notes.push_back(NOTE + caution);
  }
  if (!slicer_exe_.empty() && presets_ && !presets_->library_root(slicer_exe_))
    notes.push_back(NOTE +
                    "the slicer's preset library was not found next to the slicer program, so preset switching is "
                    "unavailable. Check the slicer path in Settings - a slicer update may have moved things.");
  // A project with a single plate gets no note, since the message is about telling several plates
  // apart.
  if (project.plates.size() > 1 && !project.grid.reliable)
    notes.push_back(NOTE + "this project has " + std::to_string(project.plates.size()) +
                    " build plates, but their layout could not be read reliably - positions are shown in raw "
                    "coordinates and moving objects between plates is disabled for this project.");
  // Uses the same limit of twelve numbers by which read_objects leaves an item out, so the count
  // matches the objects missing from the list. Change both together.
  std::size_t short_items = std::count_if(project.items.begin(), project.items.end(),
                                          [](const BuildItem& item) { return item.numbers.size() < 12; });
  if (short_items > 0)
    notes.push_back(NOTE + std::to_string(short_items) +
                    " object position(s) could not be read and will not appear on the Placement tab.");
  if (project.items.empty())
    notes.push_back(NOTE +
                    "no printable objects were found in this project - the Placement and per-object filament "
                    "controls will be empty. Import a model in Bambu Studio and save again if that is unexpected.");
  // The key is tested first because operator[] on a const Json must not be used with a missing
  // key.
  const Json* printer = project.settings.contains("printer_settings_id") ? &project.settings["printer_settings_id"] : nullptr;
  std::string printer_name = printer && printer->is_string() ? printer->get<std::string>() : "";
  if (printer_name.empty())
    notes.push_back(NOTE + "the project does not name its printer, so preset lists cannot be filtered to your machine.");
  // Only the first plate's map is looked at, which is what find_plate gives when no id is passed.
  if ((printer_name.find("H2C") != std::string::npos || printer_name.find("H2D") != std::string::npos) &&
      map_of(find_plate(project, std::nullopt)).mode.empty())
    notes.push_back(NOTE +
                    "this dual-nozzle project has no filament-to-nozzle map yet. Saving a mapping from the "
                    "Filaments tab will create it.");
  auto bookkeeping = project.settings.find("different_settings_to_system");
  if (bookkeeping == project.settings.end() || !bookkeeping->is_array())
    notes.push_back(NOTE + "the file's changed-settings bookkeeping is missing; Tolvane will rebuild it on the first save.");
  const std::size_t count = static_cast<std::size_t>(count_filaments(project.settings, project.plates));
  std::string odd;
  for (const project::FilamentEntry& entry : catalog_->filaments()) {
    auto value = project.settings.find(entry.key);
    // A list may hold several values per filament, so whole multiples are accepted: with 4
    // filaments, 8 values pass and 6 are reported. An empty list passes too, as 0 % 4 is 0. The
    // count is at least 1, so the division is defined.
    if (value == project.settings.end() || !value->is_array() || value->size() % count == 0) continue;
    odd += (odd.empty() ? "" : ", ") + std::string(entry.key);
  }
  if (!odd.empty())
    notes.push_back(NOTE +
                    "these per-filament settings have an unexpected number of values and can only be edited slot "
                    "by slot on their own pages: " + odd + ".");
  return notes;
}

// ---- Shared state -----------------------------------------------------------------------------

std::shared_ptr<const LoadedProject> ProjectSession::loaded() const {
  // The lock covers just the copy of the pointer. The caller's copy keeps that load alive and
  // unchanged, even if another one is installed meanwhile.
  std::lock_guard lock(mutex_);
  return loaded_;
}

std::shared_ptr<const StagedChanges> ProjectSession::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

// Takes both pointers under one lock, so they are the pair in force at a single moment. Calling
// loaded() and pending() one after the other could have a swap fall between them.
ProjectSession::View ProjectSession::view() const {
  std::lock_guard lock(mutex_);
  return {loaded_, pending_};
}

// Puts a whole new list in place of the current one, without merging. A caller that wants to keep
// earlier changes has to include them.
void ProjectSession::replace_pending(StagedChanges changes) {
  std::shared_ptr<const StagedChanges> fresh = std::make_shared<const StagedChanges>(std::move(changes));
  // Starts as a second pointer to the new list. The swap then puts that into pending_ and leaves
  // the former list here, so the two can be compared after the lock is released and no file is
  // deleted under it.
  std::shared_ptr<const StagedChanges> old = fresh;
  {
    std::lock_guard lock(mutex_);
    pending_.swap(old);
  }
  // Whatever way an import leaves the list (discarded, saved, reloaded, restored), its source
  // file goes with it.
  delete_import_sources(*old, *fresh);
}

void ProjectSession::delete_import_sources(const StagedChanges& before, const StagedChanges& after) const {
  for (const StagedChange& change : before) {
    if (change.kind != StagedChange::Kind::add_model || change.import_path.empty()) continue;
    // Compared by path, not by position in the list: a source that any remaining import still uses
    // is kept, even if another change that named it has gone.
    const bool kept = std::any_of(after.begin(), after.end(), [&](const StagedChange& other) {
      return other.kind == StagedChange::Kind::add_model && other.import_path == change.import_path;
    });
    if (kept) continue;
    try {
      files_->remove(change.import_path);
    } catch (const std::exception&) {
      // A source that cannot be deleted only takes room in the backup folder's staging folder.
    }
  }
}

// Returned by value, as a reference would let the caller read the text after the lock is gone.
std::string ProjectSession::stage_source() const {
  std::lock_guard lock(mutex_);
  return stage_source_;
}

void ProjectSession::set_stage_source(std::string page) {
  std::lock_guard lock(mutex_);
  stage_source_ = std::move(page);
}

std::string ProjectSession::slicer_name() const {
  std::lock_guard lock(mutex_);
  return slicer_name_;
}

void ProjectSession::set_slicer_name(std::string name) {
  std::lock_guard lock(mutex_);
  slicer_name_ = std::move(name);
}

// ---- Read side --------------------------------------------------------------------------------

std::vector<ProjectObject> ProjectSession::objects() const { return loaded()->objects; }

// Saved overrides only, without staged ones. An unknown object gives an empty object rather than
// null, so the result can be searched like any other.
Overrides ProjectSession::object_overrides(std::string_view objectid) const {
  std::shared_ptr<const LoadedProject> project = loaded();
  auto found = project->overrides.find(objectid);
  return found != project->overrides.end() ? found->second : Overrides::object();
}

Overrides ProjectSession::effective_object_overrides(std::string_view objectid) const {
  return effective_object_overrides(view(), objectid);
}

// Starts from a copy of the saved overrides and replays the staged ones in order, so the last
// change to a key wins. A change whose text is empty removes the key: a saved "2", then a staged
// "3", then a staged "" leaves no override.
Overrides ProjectSession::effective_object_overrides(const View& now, std::string_view objectid) const {
  auto saved = now.loaded->overrides.find(objectid);
  Overrides overrides = saved != now.loaded->overrides.end() ? saved->second : Overrides::object();
  for (const StagedChange& change : *now.pending) {
    if (change.kind != StagedChange::Kind::object_setting || change.objectid != objectid) continue;
    std::string value = text::json_as_text(change.new_value);
    if (value.empty())
      overrides.erase(change.key);
    else
      overrides[change.key] = value;
  }
  return overrides;
}

std::vector<Plate> ProjectSession::plates() const { return loaded()->plates; }

// The first plate in file order that lists the object wins. The result is "" when no plate lists
// it, and also when the plate that does has no id.
std::string ProjectSession::plate_of_object(std::string_view objectid) const {
  for (const Plate& plate : plates())
    if (contains(plate.object_ids, objectid)) return plate.id;
  return "";
}

PlateGrid ProjectSession::plate_grid() const { return loaded()->grid; }

// The origin follows from the plate's position in the file, not from its id, so the id is first
// turned into an index. An unknown id gives nothing.
std::optional<PlateOrigin> ProjectSession::plate_origin(std::string_view plate_id) const {
  std::shared_ptr<const LoadedProject> project = loaded();
  for (std::size_t index = 0; index < project->plates.size(); ++index)
    if (project->plates[index].id == plate_id) return plate_origin_at(project->grid, index);
  return std::nullopt;
}

FilamentMap ProjectSession::filament_map(std::optional<std::string_view> plate_id) const {
  // The temporary pointer from loaded() lives until the end of this statement, so the plate stays
  // valid while map_of copies from it.
  return map_of(find_plate(*loaded(), plate_id));
}

// Counted from the saved file; staged changes play no part.
int ProjectSession::filament_count() const {
  std::shared_ptr<const LoadedProject> project = loaded();
  return count_filaments(project->settings, project->plates);
}

std::vector<std::string> ProjectSession::filament_names() const {
  Json ids = effective_setting("filament_settings_id");
  Json types = effective_setting("filament_type");
  // The longest of the three lists sets the number of slots, so a shorter one does not hide a
  // filament. With ids "A" and "", types "PLA" and "PETG", and a map of three values, the names
  // are "A", "PETG" and "Filament 3".
  std::size_t count = std::max({list_length(ids), list_length(types), filament_map().maps.size()});
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = i < list_length(ids) ? text::json_as_text(ids[i]) : "";
    std::string type = i < list_length(types) ? text::json_as_text(types[i]) : "";
    names.push_back(!id.empty() ? id : !type.empty() ? type : "Filament " + std::to_string(i + 1));
  }
  return names;
}

std::optional<PlateSize> ProjectSession::plate_size() const { return loaded()->plate_size; }

std::vector<std::string> ProjectSession::summary() const {
  std::shared_ptr<const LoadedProject> project = loaded();
  std::vector<std::string> lines;
  std::vector<ProjectObject> placed = objects();
  // Every editor page speaks this line: a long list of names is named in part.
  std::string names;
  for (std::size_t i = 0; i < placed.size() && i < SUMMARY_NAMES; ++i) names += (i ? ", " : "") + placed[i].name;
  if (placed.size() > SUMMARY_NAMES) names += " and " + std::to_string(placed.size() - SUMMARY_NAMES) + " more";
  lines.push_back(std::to_string(placed.size()) + (placed.size() == 1 ? " object" : " objects") + ": " + names);
  // A staged preset is shown only when it differs from the saved one. If both are the same the
  // saved line appears without the remark, and if both are empty there is no line.
  auto preset_line = [&](std::string_view label, std::string_view scope, std::string_view key) {
    std::string saved = setting_text(project->settings, key);
    std::string staged = staged_preset(scope);
    if (!staged.empty() && staged != saved)
      lines.push_back(std::string(label) + staged + " (staged, not saved)");
    else if (!saved.empty())
      lines.push_back(std::string(label) + saved);
  };
  preset_line("Printer: ", "machine", "printer_settings_id");
  preset_line("Print profile: ", "process", "print_settings_id");
  if (std::string bed = setting_text(project->settings, "curr_bed_type"); !bed.empty())
    lines.push_back("Build plate: " + bed);
  std::vector<Plate> all_plates = plates();
  if (all_plates.size() > 1) lines.push_back(std::to_string(all_plates.size()) + " build plates - see Placement");
  if (FilamentMap map = filament_map(); !map.mode.empty())
    lines.push_back("Filament to nozzle mapping mode: " + map.mode);
  return lines;
}

std::string ProjectSession::scope_of(std::string_view key) const {
  // Without a preset library the scope is worked out from the key alone.
  return presets_ ? presets_->scope_of(slicer_exe_, key) : scope_by_prefix(key);
}

Json ProjectSession::effective_setting(std::string_view key) const { return effective_setting(view(), key); }

// Replays the staged changes over the saved value in list order, so a preset staged after a single
// setting overrides it, and the other way round. A key that the saved settings lack gives null
// before the staged changes are looked at.
Json ProjectSession::effective_setting(const View& now, std::string_view key) const {
  auto saved = now.loaded->settings.find(key);
  if (saved == now.loaded->settings.end()) return nullptr;
  Json value = *saved;
  const int count = count_filaments(now.loaded->settings, now.loaded->plates);
  for (const StagedChange& change : *now.pending) {
    if (change.kind == StagedChange::Kind::setting && change.key == key) {
      value = change.new_value;
    } else if (change.kind == StagedChange::Kind::preset && change.values.is_object()) {
      auto preset_value = change.values.find(key);
      if (preset_value == change.values.end()) continue;
      // Only a filament preset is aimed at one slot; for other scopes no slot is passed on,
      // whatever index the change carries.
      std::optional<int> slot = change.scope == "filament" ? change.filament_index : std::nullopt;
      value = apply_preset_value(value, *preset_value, slot, count);
    }
  }
  return value;
}

// The caller passes the saved extruder, which is returned unless a change is staged for this
// object. Of several such changes the last one wins.
std::string ProjectSession::effective_extruder(std::string_view objectid, std::string_view saved) const {
  std::string extruder(saved);
  std::shared_ptr<const StagedChanges> staged = pending();
  for (const StagedChange& change : *staged)
    if (change.kind == StagedChange::Kind::extruder && change.objectid == objectid) extruder = text::json_as_text(change.new_value);
  return extruder;
}

// Only the extruder reflects staged changes; names and positions are the saved ones.
std::vector<ProjectObject> ProjectSession::effective_objects() const {
  std::vector<ProjectObject> placed = objects();
  for (ProjectObject& object : placed) object.extruder = effective_extruder(object.id, object.extruder);
  return placed;
}

std::string ProjectSession::staged_preset(std::string_view scope, std::optional<int> filament_index) const {
  std::shared_ptr<const StagedChanges> staged = pending();
  for (const StagedChange& change : *staged) {
    // The index must match exactly: asking without one finds only a preset staged without a slot,
    // not one staged for a particular filament. The first match in the list is returned.
    if (change.kind == StagedChange::Kind::preset && change.scope == scope && change.filament_index == filament_index)
      return change.name;
  }
  return "";
}

std::shared_ptr<const geometry::Mesh> ProjectSession::object_shape(std::string_view objectid) const {
  return shape_in(*loaded(), objectid);
}

// Reads a mesh once per load and object. The cache belongs to the load, so a reloaded project
// starts with an empty one. Callers must expect a null pointer, which stands for a mesh that is
// empty or could not be read.
std::shared_ptr<const geometry::Mesh> ProjectSession::shape_in(const LoadedProject& project, std::string_view objectid) {
  const std::string id(objectid);
  // A null pointer found here is returned as it is, so a mesh that failed once is not read again.
  if (auto cached = project.shapes.find(id)) return *cached;
  std::shared_ptr<const geometry::Mesh> mesh;
  try {
    auto read = std::make_shared<geometry::Mesh>(shape_of_object(project.model_xml, project.entries, id));
    // An empty mesh leaves the pointer null, so callers have a single case to test for.
    if (!read->empty()) mesh = std::move(read);
  } catch (const std::exception&) {
    // An unreadable mesh is remembered as such; callers say so in their own words.
  }
  // The mesh was read without holding the cache's lock, so another thread may have stored the same
  // object by now. Returning what store() gives makes both use one mesh.
  return project.shapes.store(id, std::move(mesh));
}

}  // namespace tolvane::project
