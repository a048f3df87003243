// The one open project: a Bambu-format project file read once into memory, the questions the pages
// ask about it answered as plain records, and the list of changes staged on it.
//
// Thread safety. POST routes change a session under the server's state lock while GET pages read
// it without that lock. So everything one load of the file produced sits in an immutable
// LoadedProject that is swapped whole, and the staged list is replaced whole, both under the
// session's own short-held mutex. A reader takes the current pointers and reads from them at
// leisure: it sees the project before a change or after it, never half of one. Meshes read on
// demand are cached per load behind their own mutex.
//
// The PrusaSlicer session derives from this class: the format-specific operations are virtual
// and it reads its files through its own `read_project`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/mesh.hpp"
#include "platform/file_system.hpp"
#include "project/backups.hpp"
#include "project/file_stamp.hpp"
#include "project/placement.hpp"
#include "project/plate_grid.hpp"
#include "project/preset_library.hpp"
#include "project/project_builder.hpp"
#include "project/project_facts.hpp"
#include "project/project_triple.hpp"
#include "project/settings_catalog.hpp"
#include "project/shape_facts.hpp"
#include "project/staged_change.hpp"
#include "project/xml_verdict.hpp"
#include "slicers/version_cautions.hpp"
#include "zip/entries.hpp"

namespace tolvane::project {

// Values a project format fixes. Each format has one constexpr set of them (the Bambu format's is
// BAMBU_SESSION_CONSTANTS; the PrusaSlicer session has its own), which its session hands out.
struct SessionConstants {
  // Which file format the session reads: "bambu" (every Bambu-format slicer) or "prusa". Readers of
  // settings pick their key names by it, not by the configured slicer.
  const std::string_view format;
  const bool supports_plates;
  const int MAX_COPIES;
  const std::string_view PATTERN_KEY;
  const std::string_view DENSITY_KEY;
  const std::string_view SOLID_PATTERN;
  const std::span<const std::string_view> SOLID_OK_PATTERNS;
  const int BACKUP_KEEP;
  // Object metadata keys that are not settings.
  const std::span<const std::string_view> OBJECT_META_KEYS;
};

inline constexpr std::string_view BAMBU_SOLID_OK_PATTERNS[] = {"line", "concentric", "alignedrectilinear", "zig-zag"};
inline constexpr std::string_view BAMBU_OBJECT_META_KEYS[] = {"name", "extruder"};
inline constexpr SessionConstants BAMBU_SESSION_CONSTANTS{
    .format = "bambu",
    .supports_plates = true,
    .MAX_COPIES = 20,
    .PATTERN_KEY = "sparse_infill_pattern",
    .DENSITY_KEY = "sparse_infill_density",
    .SOLID_PATTERN = "zig-zag",
    .SOLID_OK_PATTERNS = BAMBU_SOLID_OK_PATTERNS,
    .BACKUP_KEEP = BACKUP_KEEP,
    .OBJECT_META_KEYS = BAMBU_OBJECT_META_KEYS,
};

// Object meshes read on demand during one load: object id -> mesh, or null when unreadable.
class ShapeCache {
 public:
  std::optional<std::shared_ptr<const geometry::Mesh>> find(const std::string& objectid) const;
  // Keeps the first mesh stored for an object and returns the one kept.
  std::shared_ptr<const geometry::Mesh> store(const std::string& objectid, std::shared_ptr<const geometry::Mesh> mesh);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const geometry::Mesh>> shapes_;
};

// Everything one load of the file produced. Immutable once made (except the shape cache, which
// guards itself); a new load makes a new one.
struct LoadedProject {
  zip::ZipEntries entries;
  // The model and model settings texts, pointing into `entries`.
  std::string_view model_xml;
  std::string_view ms_xml;
  // The project settings: key -> text or list of texts, in file order.
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  // The file's modification time and size at load; nothing when it could not be examined.
  std::optional<FileStamp> stamp;
  // The program that wrote the file ("BambuStudio-02.08.02.61", "(unknown application)").
  std::string application;
  // "Project note: ..." sentences, in the order the structure check found them.
  std::vector<std::string> structure_notes;
  // The file is a sliced one (it holds a plate's G-code): its settings are what the G-code was
  // made with, so it is shown but never changed.
  bool sliced = false;

  // The index built once per load. Every format fills these when it reads its file: readers on
  // one view (ProjectSession::View) take the objects, plates and overrides from here.
  std::vector<BuildItem> items;
  std::vector<ProjectObject> objects;
  std::vector<Plate> plates;
  std::map<std::string, Overrides, std::less<>> overrides;
  PlateGrid grid;
  std::optional<PlateSize> plate_size;

  mutable ShapeCache shapes;
  // What was measured of those meshes at given placements (shape_facts.hpp).
  mutable ShapeFactsCache shape_facts;

  // Whether the model text is well-formed XML, checked in the background from the load on.
  // Declared after `entries`, whose bytes it reads, so that it stops before they go.
  std::shared_ptr<const XmlVerdict> model_verdict;
};

// What the opener of a session gives it; every part may be left out.
struct SessionParts {
  // The configured slicer program, or empty.
  std::string slicer_exe;
  // Without a preset library, scopes are told by key prefixes.
  std::shared_ptr<const PresetLibrary> presets;
  // The caution for versions Tolvane was not checked against, or none.
  std::shared_ptr<const slicers::VersionCaution> compat;
  // Without a catalog, the Bambu-format catalog is used.
  const SettingsCatalog* catalog = nullptr;
  // Every read, write, copy and deletion of the project file and its backups goes through it;
  // the system's when none is given.
  platform::FileSystem* files = nullptr;
  // Builds the import project of an added model file; without one, adding a model is refused.
  std::shared_ptr<const ProjectBuilder> builder;
};

class ProjectSession {
 public:
  // Opens and loads the project at `path`. Throws ProjectError: "File not found: <path>" or one of
  // the load errors.
  explicit ProjectSession(std::filesystem::path path, SessionParts parts = {});
  virtual ~ProjectSession();
  ProjectSession(const ProjectSession&) = delete;
  ProjectSession& operator=(const ProjectSession&) = delete;

  virtual const SessionConstants& constants() const;

  const std::filesystem::path& path() const { return path_; }
  const std::string& slicer_exe() const { return slicer_exe_; }
  const PresetLibrary* presets() const { return presets_.get(); }
  const slicers::VersionCaution* compat() const { return compat_.get(); }
  const project::SettingsCatalog& catalog() const { return *catalog_; }

  // The current load. Hold the pointer for as long as its texts or entries are in use.
  std::shared_ptr<const LoadedProject> loaded() const;
  // The staged changes in staging order.
  std::shared_ptr<const StagedChanges> pending() const;

  std::string application() const { return loaded()->application; }
  // A sliced file ("part.gcode.3mf"): read-only. Staging and saving are refused with this sentence,
  // which names the project file to edit instead; empty for a project.
  std::string read_only_reason() const;
  std::vector<std::string> structure_notes() const { return loaded()->structure_notes; }

  // The editor page the current request came from; each newly staged change records it.
  std::string stage_source() const;
  void set_stage_source(std::string page);
  // The slicer's display name, set when the project is opened.
  std::string slicer_name() const;
  void set_slicer_name(std::string name);

  // Reads the file again and drops every staged change; returns the lines to tell the user.
  // Throws ProjectError and then keeps the previous load and the staged changes.
  std::vector<std::string> reload();

  // From now on, every read, write, copy and deletion of the project file and its backups goes
  // through `files` (a test's, which counts or fails the calls of one save).
  void use_file_system(platform::FileSystem& files) { files_ = &files; }

  // ---- The stale-file guard and the backups -------------------------------------------------

  // The file on disk is no longer the one that was read (or cannot be examined).
  bool is_stale() const;
  std::filesystem::path backup_dir() const;
  std::vector<BackupEntry> list_backups() const;
  // Puts the named backup back as the project file (backing up the current one first, so that
  // this too can be undone) and drops the staged changes. Throws ProjectError.
  std::vector<std::string> restore_backup(std::string_view backup_name);

  // ---- Staging --------------------------------------------------------------------------------

  // Stages a project setting: a text, or a list of texts for a per-filament setting. False when
  // the value is the saved one (any staged change of it is then dropped). Throws ProjectError.
  bool stage_setting(std::string_view key, const nlohmann::ordered_json& new_value);
  // Stages a per-object override; an empty value removes it. Throws ProjectError.
  bool stage_object_setting(std::string_view objectid, std::string_view key, std::string_view new_value);
  // Removes the staged change at `index` and returns it; nothing for an index outside the list.
  std::optional<StagedChange> discard_pending(std::size_t index);
  // Removes the changes at these positions; returns their labels in list order.
  std::vector<std::string> discard_many(const std::vector<std::size_t>& indexes);
  // Removes every staged change; returns their labels in list order.
  std::vector<std::string> discard_all();

  struct InfillConflict {
    std::string pattern;
    std::string density;
  };
  // A sparse infill of 100 % or more with a pattern that cannot print solid.
  virtual std::optional<InfillConflict> infill_conflict() const;
  // The warnings to show while a conflict exists.
  std::vector<std::string> advice() const;
  // The print profile's infill density, "15%" when it cannot be read.
  virtual std::string default_infill_density() const;

  struct UnitConflict {
    std::string key;
    std::string value;
  };
  // The first staged setting whose bare number over 100 makes the slicer ask whether millimetres
  // or percent are meant.
  std::optional<UnitConflict> unit_conflict() const;
  // Answers the question for `key`: appends "%" for percent; returns the value now staged.
  std::optional<std::string> answer_unit(std::string_view key, bool as_percent);

  // ---- Placement staging ----------------------------------------------------------------------
  // Each refuses an unknown object with "No object with id <id>." and, like every staging call,
  // leaves the staged list as it was when it throws ProjectError.

  // World X and Y of the object's item translation. False when that is where it is saved (a
  // staged move of it is then dropped).
  bool stage_move(std::string_view objectid, double x, double y);
  // A turn about the vertical axis, in degrees counter-clockwise seen from above, relative to the
  // saved lie; it replaces an earlier staged turn. A whole number of turns stages nothing.
  bool stage_rotate(std::string_view objectid, std::string_view degrees);
  // A size in percent of the imported size; the object's lowest point keeps its height.
  bool stage_scale(std::string_view objectid, std::string_view target_percent);
  // The most printable side down, or, when it already lies best but floats or sinks, a drop onto
  // the plate. False when it already lies best on the plate.
  bool stage_orient(std::string_view objectid);
  // Whether the object's staged orient change only sets its height.
  bool orient_is_drop(std::string_view objectid) const;
  // To an existing plate (its centre). False when the object is already there.
  virtual bool stage_replate(std::string_view objectid, std::string_view target_plate_id);
  // To a plate the save will create, at the plate-local centre `local` (the plate's centre when
  // none), in `slot` (the next free one when none). Returns the slot used.
  int stage_new_plate(std::string_view objectid, std::optional<geometry::Spot> local = std::nullopt,
                      std::optional<int> slot = std::nullopt);

  // The size and turn the saved transform says; nothing without a readable one.
  std::optional<TransformFacts> object_transform_facts(std::string_view objectid) const;
  // Which staged changes to leave out of a preview.
  using SkipFn = std::function<bool(const StagedChange&)>;
  // The twelve numbers the object's (first) item will have after the save: the saved ones with
  // every staged placement change applied in staging order, and the plate shift when the object
  // stays on its plate. The save writes exactly these. Nothing without a readable item.
  std::optional<geometry::Transform12> effective_item_nums(std::string_view objectid, const SkipFn& skip = {}) const;
  // The plates after the save: existing ones in file order, then the new-plate slots. Empty when
  // the plate layout cannot be read reliably.
  std::vector<PlannedPlate> planned_layout() const;
  // The planned corner of a plate; nothing when the layout lacks it.
  std::optional<PlateOrigin> effective_origin(const PlateKey& key) const;
  // The slots of new plates that staged changes refer to, ascending; and the next free one.
  std::vector<int> referenced_slots() const;
  int next_free_slot() const;

  // ---- Arranging, copies, removals and imports --------------------------------------------------
  // Each lays out a whole plate at once with the packing of geometry/packing.hpp, each object by
  // its footprint (the extent of its mesh under its effective transform); a mesh that cannot be
  // read counts as 50 by 50 mm, with a note saying so. Like every staging call they leave the
  // staged list as it was when they throw ProjectError.

  // How many objects got a new spot, and the notes to tell the user.
  struct Arranged {
    int count = 0;
    std::vector<std::string> notes;
  };
  // Arranges the objects of one plate (the first for ""), refusing when they do not all fit.
  Arranged stage_arrange(std::string_view plate_id);
  // The same, moving what does not fit onto new plates (the first plate for "" or "all").
  Arranged stage_arrange_spill(std::string_view plate_id);
  // `count` (a text from a form) copies of the object on its plate, spilling onto new plates.
  Arranged stage_copy(std::string_view objectid, std::string_view count);
  // The object goes, with every other staged change of it. False when it is already staged to go.
  bool stage_remove(std::string_view objectid);
  // The ids of the objects staged for removal, in staging order.
  std::vector<std::string> removed_ids() const;

  // The project an added model file was imported into, in the backup folder's "staging" folder.
  // It belongs to the caller until staged: one that is dropped unstaged deletes its file.
  class ImportSource {
   public:
    ImportSource(std::filesystem::path path, std::string model_name, platform::FileSystem& files)
        : path_(std::move(path)), model_name_(std::move(model_name)), files_(&files) {}
    ImportSource(ImportSource&& other) noexcept;
    ImportSource& operator=(ImportSource&&) = delete;
    ~ImportSource();
    const std::filesystem::path& path() const { return path_; }
    const std::string& model_name() const { return model_name_; }
    // The notes of the build.
    std::vector<std::string> notes;
    // The staged change now owns the file.
    void release() { files_ = nullptr; }

   private:
    std::filesystem::path path_;
    std::string model_name_;
    platform::FileSystem* files_;
  };
  struct Added {
    // The names of the objects that will be added.
    std::vector<std::string> names;
    std::vector<std::string> notes;
  };
  // Imports the model file with the slicer's engine and stages its objects onto the plate (the
  // first for "", "all"). The engine may take minutes; a caller holding a lock others wait for
  // uses the two halves below instead.
  Added stage_add_model(std::string_view model_path, const std::string& slicer_exe, std::string_view plate_id);
  // The first half: the checks and the import build. Reads the session's file and settings but
  // changes nothing, so it may run while other requests stage and save (a reload or save meanwhile
  // makes the second half refuse or plan anew).
  ImportSource build_import(std::string_view model_path, const std::string& slicer_exe) const;
  // The second half: plans and stages the source's objects. The source is deleted when this
  // throws.
  Added stage_import(ImportSource source, std::string_view plate_id);

  // Writes every staged change into the file: backup first, then the write, then verification,
  // with the backup put back on any failure. Returns the lines to tell the user. Throws
  // ProjectError; the staged changes then stay.
  virtual std::vector<std::string> save();

  // ---- Read side ------------------------------------------------------------------------------

  // The placed objects, in build order.
  virtual std::vector<ProjectObject> objects() const;
  // The object's saved per-object overrides (key -> text, file order). Every format keeps them in
  // LoadedProject::overrides, which the reads on one view take directly.
  virtual Overrides object_overrides(std::string_view objectid) const;
  // The same with the staged per-object changes applied in staging order.
  Overrides effective_object_overrides(std::string_view objectid) const;
  // The plates in file order.
  virtual std::vector<Plate> plates() const;
  // The id of the first plate holding the object, or "".
  std::string plate_of_object(std::string_view objectid) const;
  virtual PlateGrid plate_grid() const;
  // The front-left corner of the plate in world millimetres; nothing when the grid is unreliable,
  // its stride is 0 or there is no such plate.
  virtual std::optional<PlateOrigin> plate_origin(std::string_view plate_id) const;
  // The plate's filament-to-nozzle map (the first plate's when no id is given); an empty mode and
  // list when the plate is missing or lacks either part.
  virtual FilamentMap filament_map(std::optional<std::string_view> plate_id = std::nullopt) const;
  virtual int filament_count() const;
  virtual std::vector<std::string> filament_names() const;
  // Width and depth of the printable area; nothing when it cannot be read.
  virtual std::optional<PlateSize> plate_size() const;
  // The facts for the editor header, one text per line; the objects line names at most
  // SUMMARY_NAMES objects, then "and N more".
  static constexpr std::size_t SUMMARY_NAMES = 10;
  virtual std::vector<std::string> summary() const;

  // "process", "filament" or "machine".
  std::string scope_of(std::string_view key) const;
  // The value as it will be after saving; null when the project has no such setting.
  nlohmann::ordered_json effective_setting(std::string_view key) const;
  // The object's extruder after the last staged extruder change, else `saved`.
  std::string effective_extruder(std::string_view objectid, std::string_view saved) const;
  std::vector<ProjectObject> effective_objects() const;
  // The name of the first staged preset of the scope and filament slot, or "".
  std::string staged_preset(std::string_view scope, std::optional<int> filament_index = std::nullopt) const;
  // The object's mesh in its own item coordinates; null when no readable mesh exists. Read once
  // per object per load.
  std::shared_ptr<const geometry::Mesh> object_shape(std::string_view objectid) const;

  // ---- Reads on one view --------------------------------------------------------------------
  // A reader that asks many questions takes one view and asks them all of it, so that every
  // answer comes from the same load and the same staged list even while a POST saves, reloads or
  // stages meanwhile; what it caches then goes into that load's caches only.

  // The current load and staged list, taken together.
  struct View {
    std::shared_ptr<const LoadedProject> loaded;
    std::shared_ptr<const StagedChanges> pending;
  };
  View view() const;
  // As effective_setting, effective_object_overrides and effective_item_nums, on `now`.
  nlohmann::ordered_json effective_setting(const View& now, std::string_view key) const;
  Overrides effective_object_overrides(const View& now, std::string_view objectid) const;
  std::optional<geometry::Transform12> effective_item_nums(const View& now, std::string_view objectid,
                                                          const SkipFn& skip = {}) const;
  // The object's mesh in that load (see object_shape), read once per load.
  static std::shared_ptr<const geometry::Mesh> shape_in(const LoadedProject& project, std::string_view objectid);

 protected:
  // For a derived session, which loads through its own read_project at the end of its constructor.
  struct DeferLoad {};
  ProjectSession(DeferLoad, std::filesystem::path path, SessionParts parts);

  // Reads the file at `path()` and runs the structure check. Throws ProjectError.
  virtual std::shared_ptr<LoadedProject> read_project() const;
  // The same over entries already in memory (the ones a save has just written and verified),
  // with the file's stamp.
  std::shared_ptr<LoadedProject> make_loaded(zip::ZipEntries entries, std::optional<FileStamp> stamp) const;

  // Replaces the staged list whole; readers holding the old list keep it. The source files of
  // imports that leave the list are deleted.
  void replace_pending(StagedChanges changes);
  void delete_import_sources(const StagedChanges& before, const StagedChanges& after) const;
  // Stages `change` by the replacement rule: every staged change of the same kind and target goes,
  // the new one records the stage source and comes last.
  void stage_replacing(StagedChange change);
  // Drops every staged change of that kind and target.
  void unstage(const StagedChange& like);
  // The guard before writing: throws the stale-file refusal naming `what` was not done.
  void refuse_if_stale(std::string_view what) const;
  // Writes one per-object override (or the extruder) into the model settings text.
  virtual std::string write_override(std::string_view ms_xml, std::string_view objectid, std::string_view key,
                                     const std::optional<std::string>& value) const;
  platform::FileSystem& files() const { return *files_; }
  // Reads the file and makes it the current load.
  void load();
  // Makes `project` the current load.
  void use_load(std::shared_ptr<const LoadedProject> project);

  // The plate layout planned for this load and staged list (see planned_layout).
  virtual std::vector<PlannedPlate> layout_of(const View& now) const;
  // The transforms of every item of the object after the staged changes (see effective_item_nums),
  // first item first; empty without a readable item.
  std::vector<geometry::Transform12> effective_items(const View& now, std::string_view objectid,
                                                     const SkipFn& skip = {}) const;
  // The save's placement steps on the working triple: new plates first, then every staged
  // placement change and the plate shifts written into the model, and the plate moves into the
  // model settings. Throws ProjectError.
  // Returns the ids of the plates it created, by slot.
  virtual std::map<int, std::string> write_placements(const View& now, ProjectTriple& triple) const;
  // The save's object step: copies, removals and imports in staging order, onto the plates
  // `created` names for new-plate slots. Throws ProjectError.
  virtual void write_object_operations(const View& now, ProjectTriple& triple,
                                       const std::map<int, std::string>& created) const;

 private:
  std::vector<std::string> structure_check(const LoadedProject& project) const;
  // "the project file part.3mf" for "part.gcode.3mf".
  std::string project_file_to_edit() const;

  std::filesystem::path path_;
  std::string slicer_exe_;
  std::shared_ptr<const PresetLibrary> presets_;
  std::shared_ptr<const slicers::VersionCaution> compat_;
  const SettingsCatalog* catalog_;

  mutable std::mutex mutex_;
  std::shared_ptr<const LoadedProject> loaded_;
  std::shared_ptr<const StagedChanges> pending_;
  std::string stage_source_;
  std::string slicer_name_;
  platform::FileSystem* files_;
  std::shared_ptr<const ProjectBuilder> builder_;
};

}  // namespace tolvane::project
