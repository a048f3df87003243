/*
 * Reads and writes the configuration as a JSON object, and answers questions about slicer
 * programs, recent projects and short lists from a copy the caller holds. Loading turns sealed
 * passwords into plain ones in memory, and saving seals them for the file. Changes are made to the
 * caller's copy first: the recent list and the short lists are then saved at once, while a
 * remembered program path waits for the caller to save. The one thing shared between threads here
 * is the mutex that lets saves write one at a time.
 */
#include "stores/config_store.hpp"

#include <algorithm>
#include <mutex>

#include "platform/safe_file_write.hpp"
#include "platform/secret_protection.hpp"
#include "platform/user_folders.hpp"
#include "slicers/slicer_programs.hpp"
#include "stores/app_folder.hpp"
#include "text/outside_json.hpp"
#include "text/utf8.hpp"

namespace tolvane::stores::config {
namespace {

constexpr std::size_t MAX_RECENT = 8;
// Nothing Tolvane writes comes near this; a bigger file is not a configuration.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 16 * 1024 * 1024;

// A function-local static is created on first use, and the language makes that creation
// thread-safe.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string text_or_empty(const Config& config, std::string_view key) {
  auto found = config.find(key);
  return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The error_code overload makes an unreadable or missing path count as "no file" instead of
// throwing.
bool names_a_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::vector<std::string> texts_of(const Config& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const auto& item : list)
    if (item.is_string()) texts.push_back(item.get<std::string>());
  return texts;
}

// A configuration without a slicer counts as Bambu's, so the short lists work before one has been
// chosen.
std::string active_slicer(const Config& config) {
  std::string slicer = text_or_empty(config, "slicer");
  return slicer.empty() ? "bambu" : slicer;
}

std::string strip_characters(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::filesystem::path config_path() { return tolvane_folder() / "config.json"; }

std::filesystem::path default_projects_dir() { return platform::documents_folder() / "Tolvane Projects"; }

Config load(platform::FileSystem& files) {
  Config config;
  try {
    std::string text = platform::read_whole_file(files, config_path(), MAX_CONFIG_BYTES);
    if (!text::is_valid_utf8(text)) return Config::object();
    config = text::parse_outside_json<Config>(text);
  } catch (...) {
    // Catches everything, so a missing, oversized or malformed file gives an empty configuration
    // and no caller has to handle a failed load.
    return Config::object();
  }
  if (!config.is_object()) return Config::object();

  auto found = config.find(PROTECTED_KEYS);
  if (found == config.end()) return config;
  // Copied out before the erase, which ends the life of the element `found` points to.
  Config protected_keys = *found;
  config.erase(found);
  if (!protected_keys.is_object() || protected_keys.empty()) return config;
  // Starts from the plain entries already there, so a slicer with no sealed password keeps its
  // plain one; where both exist, the unsealed text replaces it in the loop below.
  Config keys = config.contains("lan_printer_keys") && config["lan_printer_keys"].is_object() ? config["lan_printer_keys"]
                                                                                              : Config::object();
  for (const auto& [slicer, sealed] : protected_keys.items()) {
    // One bad entry is skipped alone; the other passwords still load.
    if (!sealed.is_string()) continue;
    std::optional<std::string> secret = platform::unprotect_secret(sealed.get<std::string>());
    if (secret && !secret->empty()) keys[slicer] = *secret;
  }
  config["lan_printer_keys"] = keys;
  return config;
}

void save(const Config& config, platform::FileSystem& files) {
  Config copy = config.is_object() ? config : Config::object();
  auto keys = copy.find("lan_printer_keys");
  copy.erase(std::string(PROTECTED_KEYS));
  if (keys != copy.end() && keys->is_object() && !keys->empty()) {
    Config protected_keys = Config::object();
    for (const auto& [slicer, password] : keys->items()) {
      // A password held as a number is sealed as its JSON text, so 1234 becomes "1234".
      std::string text = password.is_string() ? password.get<std::string>() : password.dump();
      if (text.empty()) continue;
      if (std::optional<std::string> sealed = platform::protect_secret(text)) protected_keys[slicer] = *sealed;
    }
    *keys = Config::object();
    if (!protected_keys.empty()) copy[std::string(PROTECTED_KEYS)] = protected_keys;
  }
  // Bytes that are not UTF-8 are written as replacement characters; the default handler would
  // throw and the whole save would fail.
  std::string text = copy.dump(2, ' ', false, Config::error_handler_t::replace);
  // The text is ready by now, so the lock is held just for preparing the folder and writing. The
  // folder comes first because the write needs it to exist.
  std::lock_guard one_at_a_time(save_mutex());
  make_tolvane_folder_private(files);
  platform::write_own_file_safely(config_path(), text, files);
}

bool is_complete(const Config& config) {
  return !text_or_empty(config, "slicer").empty() && !text_or_empty(config, "slicer_exe").empty() &&
         !text_or_empty(config, "projects_dir").empty();
}

const std::vector<std::filesystem::path>& bambu_candidates() {
  // The result is used without a check, so the slicer table must go on holding a "bambu" entry.
  return slicers::slicer_program("bambu")->install_places;
}

std::optional<std::string> detect_bambu_exe() { return slicers::first_installed(bambu_candidates()); }

std::optional<std::string> resolve_shortcut(const std::filesystem::path&) { return std::nullopt; }

NormalizedExePath normalize_exe_path(std::string_view raw) {
  // White space is stripped again at the end because quotes can enclose some: `" /opt/app "` loses
  // its quotes, then the blanks inside them.
  std::string path = text::strip_whitespace(raw);
  path = strip_characters(path, '"');
  path = strip_characters(path, '\'');
  path = text::strip_whitespace(path);
  // Compared in lower case, so ".LNK" counts as a shortcut too. Other paths return with an empty
  // note, and whether they exist is not checked here.
  if (!text::ascii_lower(path).ends_with(".lnk")) return {path, ""};
  if (std::optional<std::string> target = resolve_shortcut(path)) {
    return {*target, "The path you gave is a desktop shortcut; it points at " + *target +
                         ", so that is the program path Tolvane saved."};
  }
  return {path, "The path is a shortcut (.lnk) that could not be resolved - give the program's own path instead."};
}

std::string exe_for(const Config& config, std::string_view slicer_id,
                    const std::function<std::optional<std::string>()>& detect) {
  auto remembered = config.find("slicer_exes");
  if (remembered != config.end() && remembered->is_object()) {
    auto entry = remembered->find(slicer_id);
    // A remembered path whose file has gone is passed over, not returned, so the configured path
    // and then detection get their turn.
    if (entry != remembered->end() && entry->is_string() && names_a_file(entry->get<std::string>()))
      return entry->get<std::string>();
  }
  std::string configured = text_or_empty(config, "slicer_exe");
  // "slicer_exe" belongs to the active slicer alone; without the id check another slicer would be
  // offered the wrong program.
  if (text_or_empty(config, "slicer") == slicer_id && names_a_file(configured)) return configured;
  // An empty function is allowed and means no detection. What it finds is returned without a
  // further file check.
  if (detect) {
    if (std::optional<std::string> found = detect()) return *found;
  }
  return "";
}

void remember_exe(Config& config, std::string_view slicer_id, const std::string& path) {
  // A value of another type is replaced by an empty object, since indexing it by a slicer id would
  // throw.
  if (!config.contains("slicer_exes") || !config["slicer_exes"].is_object()) config["slicer_exes"] = Config::object();
  config["slicer_exes"][std::string(slicer_id)] = path;
}

void remember_recent(Config& config, const std::string& path) {
  // The file is JSON text: a path that is not UTF-8 could only be kept with marks in place of its
  // bytes, and would then name no file or, worse, another one.
  if (!text::is_valid_utf8(path)) return;
  std::vector<std::string> recent = texts_of(config.contains("recent") ? config["recent"] : Config());
  // Removing the path before inserting it moves a known project to the top: with a, b, c stored, c
  // gives c, a, b. A ninth path pushes the last one off.
  recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
  recent.insert(recent.begin(), path);
  if (recent.size() > MAX_RECENT) recent.resize(MAX_RECENT);
  config["recent"] = recent;
  // The map is already changed here, so if the save throws, the caller's copy still has the new
  // list.
  save(config);
}

std::vector<std::string> known(const Config& config, std::string_view key) {
  auto found = config.find(key);
  if (found == config.end()) return {};
  std::string slicer = active_slicer(config);
  // A plain list is shown for Bambu alone; with any other active slicer the answer is empty.
  if (found->is_array()) return slicer == "bambu" ? texts_of(*found) : std::vector<std::string>();
  // The contains check must come first, because indexing a const JSON object by an absent key is
  // undefined.
  if (found->is_object() && found->contains(slicer)) return texts_of((*found)[slicer]);
  return {};
}

void learn(Config& config, std::string_view key, const std::vector<std::string>& names) {
  auto found = config.find(key);
  Config lists = Config::object();
  if (found != config.end() && found->is_object()) lists = *found;
  // Moves a plain list under "bambu" before adding: ["A"] with orca active and "B" learned becomes
  // {"bambu": ["A"], "orca": ["B"]}.
  if (found != config.end() && found->is_array()) lists["bambu"] = *found;
  std::string slicer = active_slicer(config);
  std::vector<std::string> list = lists.contains(slicer) ? texts_of(lists[slicer]) : std::vector<std::string>();
  bool added = false;
  for (const std::string& name : names) {
    // The list grows during the loop, so a name given twice in `names` is added once.
    if (name.empty() || std::find(list.begin(), list.end(), name) != list.end()) continue;
    list.push_back(name);
    added = true;
  }
  // With nothing new, `config` stays untouched, and a plain list keeps its form until a name is
  // really added.
  if (!added) return;
  lists[slicer] = list;
  config[std::string(key)] = lists;
  save(config);
}

}  // namespace tolvane::stores::config
