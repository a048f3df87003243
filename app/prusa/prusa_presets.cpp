/*
 * Turns PrusaSlicer's INI preset texts into name lists, merged presets and key scopes. A call
 * locates the bundle, takes its parsed snapshot from the shared cache or reads it anew, and
 * translates the caller's scope into a section kind before searching. Resolving walks the
 * inheritance chain and lays each section's values over the earlier ones, with a user's own file
 * going last. Merged values and the snapshot's lazy indexes are views into parsed text, so the
 * snapshot or file text must outlive them; results are copied out as strings. The cache is guarded
 * by a mutex, and each lazy index by its own once flag.
 */
#include "prusa/prusa_presets.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/user_folders.hpp"
#include "prusa/ini_text.hpp"
#include "slicers/slicer_programs.hpp"

namespace tolvane::prusa {
namespace {

namespace fs = std::filesystem;
using project::ProfileError;
using project::ResolvedPreset;

// Thrown when resolving needs the bundle and there is none. Listing presets in that case gives an
// empty list instead.
constexpr std::string_view NO_BUNDLE =
    "PrusaSlicer's preset library (the PrusaResearch vendor bundle) was not found - run PrusaSlicer's "
    "configuration wizard once, or check the slicer path in Settings.";

// A user's preset file is a few kilobytes.
constexpr std::uintmax_t MAX_USER_PRESET_BYTES = 8 * 1024 * 1024;
// Bundles kept at once: the updated copy and the shipped one, and a spare.
constexpr std::size_t MAX_CACHED_BUNDLES = 3;

// The order decides ties: scope_index() keeps the first kind that shows a key, so a key found in
// both print and filament sections belongs to "process".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SCOPE_KINDS = {
    {{"process", "print"}, {"filament", "filament"}, {"machine", "printer"}}};

// Each entry is matched against the start of a key, so it may be a stem or a whole name: "nozzle_"
// takes in "nozzle_diameter". These are tried before the filament prefixes, so a key that fits
// both tables counts as "machine".
constexpr std::array<std::string_view, 44> MACHINE_PREFIXES = {
    "printer_", "nozzle_", "extruder_", "retract_", "bed_shape", "max_print_height", "gcode_", "machine_", "host_",
    "print_host", "printhost_", "thumbnails", "z_offset", "use_", "start_gcode", "end_gcode", "before_layer_gcode",
    "layer_gcode", "toolchange_gcode", "between_objects_gcode", "color_change_gcode", "pause_print_gcode",
    "template_custom_gcode", "silent_mode", "remaining_times", "binary_gcode", "min_layer_height", "max_layer_height",
    "single_extruder_multi_material", "wipe", "deretract_speed", "variable_layer_height", "default_print_profile",
    "default_filament_profile", "travel_", "autoemit_", "physical_", "cooling_tube", "parking_pos",
    "extra_loading_move", "high_current", "bed_custom", "prefer_clockwise", "emit_machine"};

// Matching starts at the first character, which is why "temperature" does not cover
// "first_layer_temperature" and both are listed. A key that fits neither table falls to "process".
constexpr std::array<std::string_view, 23> FILAMENT_PREFIXES = {
    "filament_", "temperature", "first_layer_temperature", "bed_temperature", "first_layer_bed_temperature", "fan_",
    "min_fan_speed", "max_fan_speed", "bridge_fan_speed", "disable_fan_first_layers", "full_fan_speed_layer",
    "cooling", "slowdown_below_layer_time", "min_print_speed", "extrusion_multiplier", "start_filament_gcode",
    "end_filament_gcode", "idle_temperature", "chamber_", "enable_dynamic_fan_speeds", "overhang_fan_speed",
    "compatible_", "extruder_colour"};

// Compares plain characters rather than calling std::isspace, whose answer depends on the locale
// and which is undefined for negative char values such as UTF-8 bytes can have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so it is valid only as long as that text is. Text
// made of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_dropped(std::string_view key) {
  return std::find(DROPPED_KEYS.begin(), DROPPED_KEYS.end(), key) != DROPPED_KEYS.end();
}

// Values merged so far, in the order their keys first came; a later value replaces an earlier one
// in place.
class MergedValues {
 public:
  // The "inherits" line names the parents, which the chain walk has already followed; it is no
  // setting and must not end up in the resolved preset.
  void merge(const IniSection& section) {
    for (const IniEntry& entry : section.entries)
      if (entry.key != "inherits") set(entry.key, entry.value);
  }

  // The map holds each key's index in values_, and try_emplace leaves an existing index alone.
  // After layer_height=0.2, perimeters=2, layer_height=0.15 the list is still two long, with 0.15
  // in slot 0.
  void set(std::string_view key, std::string_view value) {
    auto [place, added] = at_.try_emplace(key, values_.size());
    if (added)
      values_.emplace_back(key, value);
    else
      values_[place->second].second = value;
  }

  // Copies keys and values into strings, so the preset no longer depends on the INI text the views
  // point into. Dropped keys are filtered here, once, after all merging.
  ResolvedPreset without_dropped_keys() const {
    ResolvedPreset preset = ResolvedPreset::object();
    for (const auto& [key, value] : values_)
      if (!is_dropped(key)) preset[std::string(key)] = std::string(value);
    return preset;
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> values_;
  std::unordered_map<std::string_view, std::size_t> at_;
};

// The slicer's window never offers a building block ("*common*") or a nameless section.
bool is_concrete(const IniSection& section) { return !section.name.empty() && section.name.front() != '*'; }

// A model listed without variants counts as installed in every variant. With "MK4" listed as
// {"0.4"}, an MK4 printer of variant "0.6" is refused, as is any model not listed at all.
bool is_installed(const PrinterFacts& printer, const InstalledModels& installed) {
  auto model = installed.find(std::string(printer.model));
  if (model == installed.end()) return false;
  const std::vector<std::string>& variants = model->second;
  return variants.empty() || std::find(variants.begin(), variants.end(), printer.variant) != variants.end();
}

// The user's preset files of a scope folder: name (file name without ".ini") -> path, sorted.
std::vector<std::pair<std::string, fs::path>> user_preset_files(platform::FileSystem& files,
                                                                const std::optional<fs::path>& user_root,
                                                                std::string_view kind) {
  std::vector<std::pair<std::string, fs::path>> found;
  if (!user_root) return found;
  for (const fs::path& file : platform::files_in(files, *user_root / kind)) {
    std::string name = file.filename().string();
    // The length test skips a file called just ".ini", which would give an empty preset name. "My
    // PLA.ini" has 10 characters and is cut to the 6 of "My PLA".
    if (name.size() <= 4 || !name.ends_with(".ini")) continue;
    name.resize(name.size() - 4);
    found.emplace_back(std::move(name), file);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Turns file errors into ProfileError, the one failure type resolve_preset() promises its callers,
// naming the preset as the user knows it.
IniText read_user_preset(platform::FileSystem& files, const fs::path& path, std::string_view name) {
  try {
    return IniText(platform::read_whole_file(files, path, MAX_USER_PRESET_BYTES));
  } catch (const std::system_error& failure) {
    throw ProfileError("Your preset " + std::string(name) + " could not be read: " + failure.code().message() + ".");
  } catch (const std::length_error&) {
    throw ProfileError("Your preset " + std::string(name) + " is larger than 8 MB, too large to be a preset.");
  }
}

}  // namespace

// An immutable snapshot of one bundle file, shared between threads through shared_ptr<const
// Bundle>. The stamp identifies which state of the file was parsed. The two indexes are mutable
// because they are filled on first use; call_once makes concurrent first callers wait until the
// index is complete.
struct PrusaPresetLibrary::Bundle {
  Bundle(fs::path file, const platform::FileInfo& stamp, IniText text)
      : path(std::move(file)), modified_ns(stamp.modified_ns), size(stamp.size), ini(std::move(text)) {}

  // Key -> "process", "filament" or "machine", built on the first question.
  const std::unordered_map<std::string_view, std::string_view>& scope_index() const {
    // try_emplace never overwrites, so with SCOPE_KINDS as the outer loop the earlier kind wins,
    // wherever its section stands in the file. The map's keys are views into ini, which lives as
    // long as the map.
    std::call_once(scopes_built_, [this] {
      for (const auto& [scope, kind] : SCOPE_KINDS)
        for (const IniSection& section : ini.sections())
          if (section.kind == kind)
            for (const IniEntry& entry : section.entries) scopes_.try_emplace(entry.key, scope);
    });
    return scopes_;
  }

  // The concrete printers in bundle order with what narrows them, worked out on the first list;
  // a printer whose chain cannot be resolved could not be used either, so it is left out.
  const std::vector<std::pair<std::string_view, PrinterFacts>>& printers() const {
    std::call_once(printers_found_, [this] {
      PrinterFactsFinder finder(ini);
      for (const IniSection& section : ini.sections())
        if (section.kind == "printer" && is_concrete(section))
          if (std::optional<PrinterFacts> facts = finder.facts_of(section.name))
            printers_.emplace_back(section.name, *facts);
    });
    return printers_;
  }

  const fs::path path;
  const std::int64_t modified_ns;
  const std::uintmax_t size;
  const IniText ini;

 private:
  mutable std::once_flag scopes_built_;
  mutable std::unordered_map<std::string_view, std::string_view> scopes_;
  mutable std::once_flag printers_found_;
  mutable std::vector<std::pair<std::string_view, PrinterFacts>> printers_;
};

// Sits behind a pointer so that the const methods of the library can lock it and change it, and so
// that its definition stays out of the header.
struct PrusaPresetLibrary::Cache {
  // Held only to look a snapshot up or to put one in; parsing happens outside it.
  std::mutex mutex;
  std::vector<std::shared_ptr<const Bundle>> bundles;  // the most recently read last
};

std::optional<std::string_view> kind_of_scope(std::string_view scope) {
  for (const auto& [name, kind] : SCOPE_KINDS)
    if (name == scope) return kind;
  return std::nullopt;
}

// Always gives an answer: "nozzle_diameter" is "machine", "filament_type" is "filament", and
// "perimeters", which fits neither table, is "process".
std::string scope_by_prefix(std::string_view key) {
  auto starts_with_one_of = [&](const auto& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return key.starts_with(prefix); });
  };
  if (starts_with_one_of(MACHINE_PREFIXES)) return "machine";
  if (starts_with_one_of(FILAMENT_PREFIXES)) return "filament";
  return "process";
}

PrusaPresetLibrary::PrusaPresetLibrary(std::function<std::optional<fs::path>()> user_root, platform::FileSystem& files)
    : user_root_(std::move(user_root)), files_(&files), cache_(std::make_unique<Cache>()) {}

PrusaPresetLibrary::~PrusaPresetLibrary() = default;

// Asks the callback again on every call, so a folder that appears while the program runs is picked
// up. An unset callback, an empty path and a path that is no folder all count as no user root.
std::optional<fs::path> PrusaPresetLibrary::user_library_root() const {
  std::optional<fs::path> root = user_root_ ? user_root_() : std::nullopt;
  if (!root || root->empty() || !platform::is_folder(*files_, *root)) return std::nullopt;
  return root;
}

std::optional<fs::path> PrusaPresetLibrary::library_root(const std::string& slicer_exe) const {
  // A file that cannot be examined counts as absent, so an unreadable user copy lets the search go
  // on to the shipped one. A folder that bears the bundle's name does not count.
  auto holds_bundle = [&](const fs::path& folder) {
    try {
      std::optional<platform::FileInfo> info = platform::info_if_present(*files_, folder / BUNDLE_FILE);
      return info && info->is_regular;
    } catch (const std::system_error&) {
      return false;
    }
  };
  // The slicer keeps its own copy up to date; the shipped one is as old as the install.
  if (std::optional<fs::path> user = user_library_root(); user && holds_bundle(*user / "vendor"))
    return *user / "vendor";
  for (const fs::path& resources : slicers::resource_folders(slicer_exe))
    if (holds_bundle(resources / "profiles")) return resources / "profiles";
  return std::nullopt;
}

std::optional<fs::path> PrusaPresetLibrary::bundle_path(const std::string& slicer_exe) const {
  std::optional<fs::path> root = library_root(slicer_exe);
  if (!root) return std::nullopt;
  return *root / BUNDLE_FILE;
}

std::shared_ptr<const PrusaPresetLibrary::Bundle> PrusaPresetLibrary::bundle(const std::string& slicer_exe) const {
  std::optional<fs::path> path = bundle_path(slicer_exe);
  // No bundle at all is a null result, while one that was found but cannot be read throws, so
  // callers can tell the two apart.
  if (!path) return nullptr;
  // The stamp is taken before the read, so a change made while reading shows as a change next time.
  platform::FileInfo stamp;
  try {
    stamp = files_->info(*path);
  } catch (const std::system_error& failure) {
    throw ProfileError("PrusaSlicer's preset library " + path->string() +
                       " could not be read: " + failure.code().message() + ".");
  }
  {
    // Path, modification time and size must all match for a snapshot to be reused. The lock ends
    // with this block, before the slow read and parse.
    std::lock_guard guard(cache_->mutex);
    for (const std::shared_ptr<const Bundle>& cached : cache_->bundles)
      if (cached->path == *path && cached->modified_ns == stamp.modified_ns && cached->size == stamp.size)
        return cached;
  }
  std::string text;
  try {
    text = platform::read_whole_file(*files_, *path, MAX_BUNDLE_BYTES);
  } catch (const std::system_error& failure) {
    throw ProfileError("PrusaSlicer's preset library " + path->string() +
                       " could not be read: " + failure.code().message() + ".");
  } catch (const std::length_error&) {
    throw ProfileError("PrusaSlicer's preset library " + path->string() +
                       " is larger than 64 MB, too large to be one - run PrusaSlicer's configuration wizard "
                       "again, or reinstall PrusaSlicer.");
  }
  // Two threads that miss together may both parse the file; the later one replaces the earlier
  // entry, and both results stay usable.
  auto fresh = std::make_shared<const Bundle>(*path, stamp, IniText(std::move(text)));
  std::lock_guard guard(cache_->mutex);
  std::vector<std::shared_ptr<const Bundle>>& bundles = cache_->bundles;
  // Removing older snapshots of the same path first keeps one entry per file, so a changed bundle
  // does not push out another path's. If three others remain, the one read longest ago goes.
  // Callers still holding a removed snapshot keep it alive through their shared_ptr.
  std::erase_if(bundles, [&](const std::shared_ptr<const Bundle>& cached) { return cached->path == *path; });
  if (bundles.size() >= MAX_CACHED_BUNDLES) bundles.erase(bundles.begin());
  bundles.push_back(fresh);
  return fresh;
}

std::vector<std::string> PrusaPresetLibrary::list_presets(const std::string& slicer_exe, std::string_view scope) const {
  InstalledModels installed;
  // Only printers are narrowed by installed models, so the slicer's settings are not consulted for
  // the other scopes.
  if (scope == "machine") installed = installed_models(user_library_root().value_or(fs::path()), *files_);
  return list_presets(slicer_exe, scope, installed);
}

std::vector<std::string> PrusaPresetLibrary::list_presets(const std::string& slicer_exe, std::string_view scope,
                                                          const InstalledModels& installed) const {
  std::optional<std::string_view> kind = kind_of_scope(scope);
  if (!kind) return {};
  std::shared_ptr<const Bundle> library = bundle(slicer_exe);
  if (!library) return {};
  std::vector<std::string> names;
  if (*kind != "printer") {
    for (const IniSection& section : library->ini.sections())
      if (section.kind == *kind && is_concrete(section)) names.emplace_back(section.name);
    return names;
  }
  for (const auto& [name, printer] : library->printers()) {
    // Resin printers are for another kind of project altogether.
    if (printer.technology == "SLA") continue;
    // An empty map means nothing is known about the installed models, so all FFF printers are
    // offered rather than none.
    if (!installed.empty() && !is_installed(printer, installed)) continue;
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> PrusaPresetLibrary::list_user_presets(std::string_view scope) const {
  return list_user_presets(scope, user_library_root());
}

std::vector<std::string> PrusaPresetLibrary::list_user_presets(std::string_view scope,
                                                               const std::optional<fs::path>& user_root) const {
  std::optional<std::string_view> kind = kind_of_scope(scope);
  if (!kind) return {};
  std::vector<std::string> names;
  for (auto& [name, path] : user_preset_files(*files_, user_root, *kind)) names.push_back(std::move(name));
  return names;
}

ResolvedPreset PrusaPresetLibrary::resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                                  std::string_view name) const {
  return resolve_preset(slicer_exe, scope, name, user_library_root());
}

ResolvedPreset PrusaPresetLibrary::resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                                  std::string_view name,
                                                  const std::optional<fs::path>& user_root) const {
  std::optional<std::string_view> kind = kind_of_scope(scope);
  const std::string not_found = "No " + std::string(kind.value_or(scope)) + " preset named " + std::string(name) +
                                " was found in PrusaSlicer's library or among your own presets.";
  if (!kind) throw ProfileError(not_found);
  std::shared_ptr<const Bundle> library = bundle(slicer_exe);
  MergedValues merged;
  auto merge = [&](const IniSection& section) { merged.merge(section); };
  // The bundle is asked first, so a system preset hides a user's preset of the same name.
  if (library && library->ini.find(*kind, name)) {
    walk_chain(library->ini, *kind, name, merge);
    return merged.without_dropped_keys();
  }
  // A name from a form or a project is matched against the names the folder holds, never joined
  // into a path.
  std::optional<fs::path> file;
  for (const auto& [own_name, path] : user_preset_files(*files_, user_root, *kind))
    if (own_name == name) file = path;
  // Without a bundle the name might have been a system preset, so the message points to the
  // missing library rather than to the name.
  if (!file) throw ProfileError(library ? not_found : std::string(NO_BUNDLE));
  IniText own = read_user_preset(*files_, *file, name);
  const IniSection* values = own.unnamed();
  if (!values) return merged.without_dropped_keys();
  std::string_view parent = trimmed(values->value("inherits").value_or(std::string_view()));
  // The parent chain is merged before the file's own values, so the user's changes win: a parent's
  // layer_height=0.2 gives way to 0.15 in the file. A preset that names no parent resolves even
  // without a bundle.
  if (!parent.empty()) {
    if (!library) throw ProfileError(std::string(NO_BUNDLE));
    walk_chain(library->ini, *kind, parent, merge);
  }
  merged.merge(*values);
  return merged.without_dropped_keys();
}

std::string PrusaPresetLibrary::scope_of(const std::string& slicer_exe, std::string_view key) const {
  std::shared_ptr<const Bundle> library;
  // An unreadable bundle is treated like a missing one here, since the prefix tables can still
  // give an answer.
  try {
    library = bundle(slicer_exe);
  } catch (const ProfileError&) {
  }
  if (library) {
    const auto& index = library->scope_index();
    if (auto found = index.find(key); found != index.end()) return std::string(found->second);
  }
  return scope_by_prefix(key);
}

PrinterDefaults printer_defaults(const project::PresetLibrary& library, const std::string& slicer_exe,
                                 std::string_view printer_name) {
  ResolvedPreset printer = library.resolve_preset(slicer_exe, "machine", printer_name);
  // A missing key and a value that is not text both read as empty, which leaves the matching
  // default empty.
  auto text = [&](const char* key) {
    auto found = printer.find(key);
    return found != printer.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  PrinterDefaults defaults;
  // trimmed() returns a view into the temporary string, which is sound because the assignment
  // copies it before the temporary ends.
  defaults.print = trimmed(text("default_print_profile"));
  const std::string filaments = text("default_filament_profile");
  for_each_listed(filaments, [&](std::string_view entry) {
    // Takes one pair of quotes off an entry, so "Generic PLA" in quotes matches the preset's bare
    // name. The size test is there because a lone quote is both front and back. An entry of two
    // quotes becomes empty and is passed over, so the first non-empty name is kept.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
      entry = trimmed(entry.substr(1, entry.size() - 2));
    if (defaults.filament.empty() && !entry.empty()) defaults.filament = entry;
  });
  return defaults;
}

fs::path prusa_user_root() { return platform::slicer_data_folder() / "PrusaSlicer"; }

// Passes a function instead of a path, so the user root is worked out on each call and not fixed
// when the library is made.
std::unique_ptr<project::PresetLibrary> prusa_profiles() {
  return std::make_unique<PrusaPresetLibrary>([] { return std::optional<fs::path>(prusa_user_root()); });
}

}  // namespace tolvane::prusa
