/*
 * Finds presets as JSON files in scope folders, merges a preset over its parents and works out the
 * scope of a setting key. File reading goes through read_preset_file, which turns read and parse
 * failures into ProfileError, so listings can skip a bad file while resolving a library preset
 * reports it. Folder listings and learned scopes are shared between threads in Cache, under one
 * mutex that is released while files are read. User presets bypass that cache and are looked up
 * before the library at each step of an inheritance chain.
 */
#include "project/profiles.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/user_folders.hpp"
#include "slicers/slicer_programs.hpp"
#include "text/outside_json.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A preset file is a few kilobytes; anything far bigger is not one.
constexpr std::uintmax_t MAX_PRESET_BYTES = 8 * 1024 * 1024;
constexpr std::size_t MAX_CACHED = 8;

bool is_meta_key(std::string_view key) { return std::find(META_KEYS.begin(), META_KEYS.end(), key) != META_KEYS.end(); }

// An unknown scope gives nothing, which the listing and resolving callers treat as a folder
// without presets.
std::optional<std::string_view> folder_of(std::string_view scope) {
  for (const auto& [name, folder] : SCOPE_FOLDERS)
    if (name == scope) return folder;
  return std::nullopt;
}

// The preset files of a folder, in name order.
std::vector<fs::path> json_files_in(platform::FileSystem& files, const fs::path& folder) {
  std::vector<fs::path> found = platform::files_in(files, folder);
  std::erase_if(found, [](const fs::path& path) { return path.extension() != ".json"; });
  return found;
}

// A missing key and a value that is not text both read as empty, so a malformed field counts as an
// absent one. The preset must be a JSON object, as parse_preset_text ensures.
std::string text_field(const Json& preset, const char* key) {
  auto found = preset.find(key);
  return found != preset.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The preset files of one scope folder: name (file name without ".json") -> path, and whether the
// preset is choosable (instantiation "true" in any case); unreadable files are not choosable.
struct FolderListing {
  // Holds the presets that are not choosable too, because they can still be the parents of others.
  std::map<std::string, fs::path> files;
  std::vector<std::string> choosable;
};

FolderListing list_folder(platform::FileSystem& files, const fs::path& folder) {
  FolderListing listing;
  for (const fs::path& file : json_files_in(files, folder)) {
    std::string name = file.stem().string();
    // Recorded before the file is read, so a later resolve of an unreadable preset reports the
    // reading error instead of saying that no such preset exists.
    listing.files[name] = file;
    try {
      if (text::ascii_lower(text_field(read_preset_file(file, files), "instantiation")) == "true")
        listing.choosable.push_back(name);
    } catch (const ProfileError&) {
    }
  }
  // File order is not name order: "A 1.json" sorts before "A.json" because a space comes before a
  // dot, yet the name "A" belongs before "A 1".
  std::sort(listing.choosable.begin(), listing.choosable.end());
  return listing;
}

// The user's presets of one scope over every account, accounts in sorted order, a later account
// winning on equal names. A preset's name is its "name" field, or its file name when that is empty.
std::map<std::string, Json> user_presets(platform::FileSystem& files, const std::optional<fs::path>& user_root,
                                        std::string_view scope) {
  std::map<std::string, Json> presets;
  std::optional<std::string_view> folder = folder_of(scope);
  if (!user_root || !folder) return presets;
  for (const fs::path& account : platform::folders_in(files, *user_root)) {
    for (const fs::path& file : json_files_in(files, account / *folder)) {
      try {
        Json preset = read_preset_file(file, files);
        // Copied out before the assignment below, which moves the contents of `preset` away.
        std::string name = text_field(preset, "name");
        presets[name.empty() ? file.stem().string() : name] = std::move(preset);
      } catch (const ProfileError&) {
      }
    }
  }
  return presets;
}

// Stores a value in a cache of bounded size. When it is full, the entry with the lowest path goes,
// whatever its age. The caller must hold the cache's mutex.
template <class Value>
void remember(std::map<fs::path, Value>& cache, const fs::path& key, Value value) {
  if (cache.size() >= MAX_CACHED) cache.erase(cache.begin());
  cache[key] = std::move(value);
}

}  // namespace

// The state that calls on different threads share; `mutex` guards both maps.
struct JsonPresetLibrary::Cache {
  std::mutex mutex;
  std::map<fs::path, FolderListing> folders;
  std::map<fs::path, std::unordered_map<std::string, std::string>> scope_maps;

  // Returns a copy, so the caller can use the listing without the lock even if the entry is
  // dropped meanwhile. A cached folder is not read again, so files added to it later stay unseen
  // while its entry remains.
  FolderListing listing(platform::FileSystem& files, const fs::path& folder) {
    {
      std::lock_guard guard(mutex);
      if (auto found = folders.find(folder); found != folders.end()) return found->second;
    }
    // Read without the lock, so a slow folder does not hold up other callers. Two threads that
    // miss together both read it, and the later result replaces the earlier one.
    FolderListing fresh = list_folder(files, folder);
    std::lock_guard guard(mutex);
    remember(folders, folder, fresh);
    return fresh;
  }
};

nlohmann::ordered_json read_preset_file(const fs::path& path, platform::FileSystem& files) {
  std::string text;
  try {
    text = platform::read_whole_file(files, path, MAX_PRESET_BYTES);
  } catch (const std::system_error& failure) {
    // Only the system's reason is passed on; resolve puts the preset's name in front of it.
    throw ProfileError(failure.code().message());
  } catch (const std::length_error&) {
    throw ProfileError("the file is too large to be a preset");
  }
  return parse_preset_text(text);
}

nlohmann::ordered_json parse_preset_text(std::string_view text) {
  Json preset;
  try {
    preset = text::parse_outside_json<Json>(text);
  } catch (const nlohmann::json::exception& failure) {
    throw ProfileError(failure.what());
  }
  // A list or a bare number is valid JSON as well, but the callers look up keys and need an
  // object.
  if (!preset.is_object()) throw ProfileError("the file does not hold a JSON object");
  return preset;
}

// The first matching group wins, so the order of the tests matters; a key that matches none is a
// process key, so there is an answer for every key.
std::string scope_by_prefix(std::string_view key) {
  auto starts = [&](std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return key.substr(0, p.size()) == p; });
  };
  // Tested first because the "fan_" prefix in the filament group would otherwise claim both keys.
  if (starts({"fan_speedup_time", "fan_kickstart"})) return "machine";
  if (starts({"filament_", "nozzle_temperature", "fan_", "temperature_vitrification", "slow_down_", "close_fan_",
              "full_fan_speed_layer", "additional_cooling", "overhang_fan_", "cool_plate_temp", "eng_plate_temp",
              "hot_plate_temp", "textured_plate_temp", "supertack_plate_temp", "reduce_fan_stop_start_freq",
              "pressure_advance", "enable_pressure_advance", "chamber_temperature", "activate_air_filtration",
              "during_print_exhaust_fan_speed", "complete_print_exhaust_fan_speed", "required_nozzle_HRC",
              "impact_strength_z", "counter_", "circle_compensation_speed"}))
    return "filament";
  if (starts({"machine_", "printable_", "printer_", "nozzle_diameter", "extruder_", "retraction_", "retract_", "z_hop",
              "wipe", "deretraction_", "nozzle_volume", "nozzle_type", "bed_", "best_object_pos", "grab_length",
              "cooling_chamber", "change_filament_gcode", "time_lapse_gcode", "head_wrap_detect_zone", "auxiliary_fan",
              "support_air_filtration", "support_chamber_temp_control", "scan_first_layer", "upward_compatible_",
              "default_nozzle_volume_type", "gcode_flavor", "silent_mode", "scale_pa_with_flow",
              "single_extruder_multi_material", "template_custom_gcode", "thumbnail_size", "use_relative_e_distances",
              "extruder_clearance_", "fan_speedup_time", "fan_kickstart", "hotend_cooling_rate", "hotend_heating_rate"}))
    return "machine";
  return "process";
}

// Only the address of `files` is kept, so the file system must outlive the library.
JsonPresetLibrary::JsonPresetLibrary(std::string vendor, std::function<std::optional<fs::path>()> user_root,
                                     platform::FileSystem& files)
    : vendor_(std::move(vendor)), user_root_(std::move(user_root)), files_(&files), cache_(std::make_unique<Cache>()) {}

// Defined here because the unique_ptr can delete Cache only where its full definition is known.
JsonPresetLibrary::~JsonPresetLibrary() = default;

std::optional<fs::path> JsonPresetLibrary::library_root(const std::string& slicer_exe) const {
  // Installs keep their resources in different places per system and packaging; the first one
  // that holds this vendor's profiles is the library.
  for (const fs::path& resources : slicers::resource_folders(slicer_exe)) {
    fs::path root = resources / "profiles" / vendor_;
    if (platform::is_folder(*files_, root)) return root;
  }
  return std::nullopt;
}

std::optional<fs::path> JsonPresetLibrary::user_library_root() const {
  // An empty `user_root_` function means there is no user library; calling it would throw.
  std::optional<fs::path> root = user_root_ ? user_root_() : std::nullopt;
  if (!root || !platform::is_folder(*files_, *root)) return std::nullopt;
  return root;
}

std::vector<std::string> JsonPresetLibrary::list_presets(const std::string& slicer_exe, std::string_view scope) const {
  std::optional<fs::path> root = library_root(slicer_exe);
  std::optional<std::string_view> folder = folder_of(scope);
  if (!root || !folder) return {};
  return cache_->listing(*files_, *root / *folder).choosable;
}

// Parses each preset file of the scope, since the name may stand inside the file. Unlike
// list_presets it does not filter by "instantiation".
std::vector<std::string> JsonPresetLibrary::list_user_presets(std::string_view scope) const {
  std::vector<std::string> names;
  for (const auto& [name, preset] : user_presets(*files_, user_library_root(), scope)) names.push_back(name);
  return names;  // a std::map keeps them sorted
}

ResolvedPreset JsonPresetLibrary::resolve_preset(const std::string& slicer_exe, std::string_view scope,
                                                 std::string_view name) const {
  return resolve(library_root(slicer_exe), scope, name, 0);
}

// Works from the named preset up to its root ancestor, then merges on the way back, so nearer
// presets overwrite farther ones. The user's presets are read again at each level.
ResolvedPreset JsonPresetLibrary::resolve(const std::optional<fs::path>& root, std::string_view scope,
                                          std::string_view name, int depth) const {
  // The count starts at 0, so a chain of 11 presets passes and a twelfth is refused. This also
  // ends a loop of presets that inherit from each other.
  if (depth > MAX_INHERITANCE_DEPTH) throw ProfileError("Inheritance chain too deep for " + std::string(name) + ".");
  std::map<std::string, Json> users = user_presets(*files_, user_library_root(), scope);
  Json preset;
  if (auto user = users.find(std::string(name)); user != users.end()) {
    preset = user->second;
  } else {
    // The library is needed only once a name is not the user's own, so a user preset without a
    // library parent resolves even with no slicer path set.
    if (!root)
      throw ProfileError(
          "The slicer's profile library was not found next to the slicer program - check the slicer path on the "
          "Settings page.");
    std::optional<std::string_view> folder = folder_of(scope);
    // An unknown scope gets an empty listing and so ends in the error for a missing name below.
    FolderListing listing = folder ? cache_->listing(*files_, *root / *folder) : FolderListing{};
    auto file = listing.files.find(std::string(name));
    if (file == listing.files.end())
      throw ProfileError("No " + std::string(scope) + " preset named " + std::string(name) +
                         " in the library or among your own saved presets.");
    try {
      preset = read_preset_file(file->second, *files_);
    } catch (const ProfileError& failure) {
      throw ProfileError("Could not read preset " + std::string(name) + ": " + failure.what());
    }
  }
  ResolvedPreset resolved = ResolvedPreset::object();
  std::string parent = text_field(preset, "inherits");
  if (!parent.empty()) resolved = resolve(root, scope, parent, depth + 1);
  // A value replaces the parent's as a whole, lists included: a parent's ["200", "210"] under a
  // child's ["220"] gives ["220"]. The bookkeeping keys are dropped at each level, after
  // "inherits" has been read.
  for (const auto& [key, value] : preset.items())
    if (!is_meta_key(key)) resolved[key] = value;
  return resolved;
}

// Asks the scopes learned from the library first and falls back to the key's prefix when there is
// no library or it does not hold the key.
std::string JsonPresetLibrary::scope_of(const std::string& slicer_exe, std::string_view key) const {
  if (std::optional<fs::path> root = library_root(slicer_exe)) {
    std::unordered_map<std::string, std::string> learned;
    // Tells a library already learned that lacks this key from one not yet read; without it each
    // unknown key would read all the preset files again.
    bool cached = false;
    {
      std::lock_guard guard(cache_->mutex);
      if (auto found = cache_->scope_maps.find(*root); found != cache_->scope_maps.end()) {
        if (auto scope = found->second.find(std::string(key)); scope != found->second.end()) return scope->second;
        cached = true;
      }
    }
    if (!cached) {
      // Every preset file once, process then machine then filament: a key seen in several folders
      // takes the scope of the last, so a key of both machine and filament presets is filament's.
      for (std::string_view scope : {"process", "machine", "filament"}) {
        // Dereferencing folder_of is valid here because the three scopes of this loop are all in
        // SCOPE_FOLDERS.
        for (const fs::path& file : json_files_in(*files_, *root / *folder_of(scope))) {
          try {
            Json preset = read_preset_file(file, *files_);
            for (const auto& [setting, value] : preset.items())
              if (!is_meta_key(setting)) learned[setting] = std::string(scope);
          } catch (const ProfileError&) {
          }
        }
      }
      // Taken before the map is moved into the cache, after which `learned` can no longer be
      // relied on.
      std::string answer = learned.count(std::string(key)) ? learned[std::string(key)] : "";
      std::lock_guard guard(cache_->mutex);
      remember(cache_->scope_maps, *root, std::move(learned));
      if (!answer.empty()) return answer;
    }
  }
  return scope_by_prefix(key);
}

// Compares series as numbers, not text: "6.10" becomes {6, 10} and ranks above "6.2" as {6, 2},
// although it sorts lower as text.
std::optional<fs::path> creality_user_root(const fs::path& creality_print_folder, platform::FileSystem& files) {
  // Series folders by their names as dot-separated whole numbers, newest first; other names last.
  auto version_of = [](const std::string& name) {
    std::vector<long> parts;
    std::string_view rest = name;
    while (true) {
      std::size_t dot = rest.find('.');
      std::string_view part = rest.substr(0, dot);
      long value = 0;
      auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      // The whole part must be a number that fits: an empty part as in "6.", trailing letters as
      // in "6.1b" or an overflow gives {-1}, which ranks below any plain version such as {0}.
      if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::vector<long>{-1};
      parts.push_back(value);
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    return parts;
  };
  std::vector<std::pair<std::vector<long>, fs::path>> series;
  for (const fs::path& folder : platform::folders_in(files, creality_print_folder))
    series.emplace_back(version_of(folder.filename().string()), folder);
  // Stable, so names with equal numbers, such as "6.0" and "06.0", keep the order in which the
  // folders were listed.
  std::stable_sort(series.begin(), series.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A newer series without a "user" folder is passed over in favour of an older one that has it.
  for (const auto& [version, folder] : series)
    if (platform::is_folder(files, folder / "user")) return folder / "user";
  return std::nullopt;
}

std::unique_ptr<PresetLibrary> bambu_profiles() {
  return std::make_unique<JsonPresetLibrary>(
      "BBL", [] { return std::optional<fs::path>(platform::slicer_data_folder() / "BambuStudio" / "user"); });
}

// The series is chosen anew on each call, so a newer one takes over as soon as it has a "user"
// folder.
std::unique_ptr<PresetLibrary> creality_profiles() {
  return std::make_unique<JsonPresetLibrary>(
      "Creality", [] { return creality_user_root(platform::slicer_data_folder() / "Creality" / "Creality Print"); });
}

}  // namespace tolvane::project
