/*
 * Loads a project archive into an entry map, then either prints facts from it or edits one entry's
 * text and writes the whole map back. The main function parses the arguments against the table in
 * program() and runs the handler found in the chosen row. Editing handlers build the changed text
 * first, put it in the map, and finish in backup_then_save, which copies, writes, verifies and
 * rolls back. Refusals travel up as ToolError, so a handler that returns has succeeded; the main
 * function turns whatever is thrown into output and an exit status.
 */
#include "project/edit_bambu_3mf_tool.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/safe_file_write.hpp"
#include "project/changed_settings.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/profiles.hpp"
#include "project/project_facts.hpp"
#include "project/tool_command_line.hpp"
#include "text/outside_json.hpp"
#include "text/utf8.hpp"

namespace tolvane::project {
namespace {

using Json = nlohmann::ordered_json;
using command_line::Parsed;

// Something the tool refuses or cannot do: "error: {message}", exit status 1.
struct ToolError {
  // Empty when the trouble has already been printed to the normal output: the main function then
  // prints nothing more but still returns 1.
  std::string message;
};

// A number given on the command line; it must be finite, since it goes into the file.
double number_option(const Parsed& parsed, const std::string& name, double fallback) {
  // An option that was not given yields the fallback unchecked; only text from the command line
  // goes through the tests below.
  std::optional<std::string> text = parsed.value(name);
  if (!text) return fallback;
  std::string_view digits = *text;
  // std::from_chars takes a leading minus but no plus, so one plus is dropped first: "+5" reads as
  // 5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up: "12mm" stops at the m and is refused, as is a lone "+".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw parsed.mistake("argument " + name + ": invalid float value: '" + *text + "'");
  // std::from_chars also accepts "inf" and "nan", so a successful read does not yet mean a finite
  // number.
  if (!std::isfinite(value)) throw ToolError{name + " must be a finite number, not " + *text};
  return value;
}

// ---- the archive ----

std::string file_name(const std::filesystem::path& path) { return path.filename().string(); }

// The reference points into `entries`, so handlers that edit the text in place take a copy, and
// the others finish reading before they replace the entry.
const std::string& get_text(const zip::ZipEntries& entries, std::string_view name) {
  const std::string* text = entries.find(name);
  if (!text)
    throw ToolError{"archive has no " + std::string(name) +
                    " - is this a Bambu project 3MF? Open the model in Bambu Studio and save the project once first."};
  return *text;
}

// Puts the path in front of whatever reason the archive reader gives, and turns it into a refusal
// with exit status 1.
zip::ZipEntries load(const std::filesystem::path& path) {
  try {
    return load_entries(path);
  } catch (const std::exception& failure) {
    throw ToolError{"cannot read " + path.string() + ": " + failure.what()};
  }
}

// Backs the file up (unless told not to), writes the entries, and verifies the result. A result
// that fails verification is replaced by the original again, from the backup or, without one, from
// a copy kept until the write is verified.
void backup_then_save(const std::filesystem::path& path, const zip::ZipEntries& entries, bool no_backup, std::ostream& out) {
  // Both names lie in the file's own directory: "part.3mf" is copied to
  // "part.pre-edit-backup.3mf", or to ".part.3mf.before-edit" when no backup is wanted.
  const std::filesystem::path original =
      no_backup ? path.parent_path() / ("." + path.filename().string() + ".before-edit")
                : path.parent_path() / (path.stem().string() + ".pre-edit-backup.3mf");
  // Removes the temporary copy on return and on throw alike; a real backup has `drop` false and
  // stays. The error_code form of remove keeps a failed removal from throwing inside a destructor.
  // The reference is valid because `original` is declared first and so destroyed last.
  struct DropCopy {
    const std::filesystem::path& copy;
    bool drop;
    ~DropCopy() {
      std::error_code ignored;
      if (drop) std::filesystem::remove(copy, ignored);
    }
  } drop_copy{original, no_backup};
  // The copy must come before the write: if copying fails, save_entries is never reached and the
  // project file is untouched.
  try {
    platform::copy_file_safely(path, original);
    if (!no_backup) out << "backup written: " << file_name(original) << "\n";
    save_entries(path, entries);
  } catch (const std::exception& failure) {
    throw ToolError{"cannot write " + path.string() + ": " + failure.what()};
  }
  // A file that cannot be read back at all becomes one more problem in the list, so it takes the
  // same road back to the original as a file that reads but fails a check.
  std::vector<std::string> problems;
  try {
    // The expected names come from the map just written, so an entry lost or added on the way to
    // disk counts as a problem.
    problems = verify(path, entries.names());
  } catch (const std::exception& failure) {
    problems.push_back(std::string("the written file cannot be read back: ") + failure.what());
  }
  if (!problems.empty()) {
    for (const std::string& problem : problems) out << "VERIFY FAILED: " << problem << "\n";
    try {
      platform::copy_file_safely(original, path);
      out << "the original was put back: " << file_name(path) << "\n";
    } catch (const std::exception& failure) {
      // Only with a backup does the message point to a file holding the original; the temporary
      // copy is not offered, since the destructor above removes it.
      throw ToolError{"cannot put the original back in " + path.string() + ": " + failure.what() +
                      (no_backup ? "" : " - the backup " + file_name(original) + " holds it")};
    }
    // The problems are already on the normal output, so the message stays empty and only the exit
    // status reports the failure.
    throw ToolError{""};
  }
  out << "saved and verified: " << file_name(path) << "\n";
}

// Returns an independent JSON value, which callers may keep after the entry map is gone. The
// ordered JSON type keeps the keys in file order, so an edit does not reshuffle them.
Json settings_of(const zip::ZipEntries& entries) {
  const std::string& text = get_text(entries, PROJECT_SETTINGS_ENTRY);
  try {
    Json settings = text::parse_outside_json<Json>(text);
    // This passes through the handlers below, because ToolError derives from neither of the types
    // they catch.
    if (!settings.is_object()) throw ToolError{std::string(PROJECT_SETTINGS_ENTRY) + " does not hold a JSON object"};
    return settings;
  } catch (const text::JsonTooDeep& error) {
    throw ToolError{std::string(PROJECT_SETTINGS_ENTRY) + " cannot be read: " + error.what()};
  } catch (const nlohmann::json::exception& error) {
    throw ToolError{std::string(PROJECT_SETTINGS_ENTRY) + " is not valid JSON: " + error.what()};
  }
}

// Strings come out without their JSON quotes; numbers, booleans and nested values are printed as
// JSON.
std::string scalar_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Stops after `most` items without marking the cut; list_settings adds the dots itself.
std::string joined_list(const Json& list, std::size_t most = SIZE_MAX) {
  std::string text;
  std::size_t shown = 0;
  for (const Json& item : list) {
    if (shown == most) break;
    // The count before the increment decides the separator: it is 0 for the first item, which gets
    // none, so two items give "a, b".
    text += (shown++ ? ", " : "") + scalar_text(item);
  }
  return text;
}

std::string value_text(const Json& value) { return value.is_array() ? joined_list(value) : scalar_text(value); }

// Project files can hold any text here, so a value other than "1" or "2" is named unknown instead
// of being refused.
const char* nozzle_name(std::string_view value) {
  return value == "1" ? "left nozzle" : value == "2" ? "right nozzle" : "unknown";
}

// Splits at white space, a run of it counting as one gap: "1  2 1" gives three words, and blank
// text gives none.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// ---- the subcommands ----

int info(const Parsed& parsed, std::ostream& out) {
  zip::ZipEntries entries = load(parsed.file);
  const std::string& model = get_text(entries, MODEL_ENTRY);
  const std::string& model_settings = get_text(entries, MODEL_SETTINGS_ENTRY);
  out << "file: " << file_name(parsed.file) << "\n";
  // Not const, because the lookup below uses operator[]; the count test before it keeps that from
  // adding empty names.
  std::map<std::string, std::string> names = object_names(model_settings);
  for (const ItemMatch& item : find_item_tags(model)) {
    std::string id(item.object_id);
    out << "object " << id << ": " << (names.count(id) ? names[id] : "(unnamed)") << "\n";
    std::vector<double> numbers;
    try {
      // A transform that cannot be read costs only this object its details: the loop reports it
      // and goes on with the next item.
      numbers = transform_numbers(item.transform);
    } catch (const NumberError& error) {
      out << "  transform: not readable (" << error.what() << ")\n";
      continue;
    }
    // Twelve numbers are needed because the first nine are the matrix and those at 9, 10 and 11
    // are the x, y and z position.
    if (numbers.size() < 12) {
      out << "  transform: not readable (" << numbers.size() << " numbers instead of 12)\n";
      continue;
    }
    out << "  centre position: x " << fmt_num(numbers[9]) << "  y " << fmt_num(numbers[10]) << "  z "
        << fmt_num(numbers[11]) << " mm\n";
    // The comparison is exact, so a matrix that is off by a rounding error is printed in full
    // instead of being called no rotation.
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (std::equal(numbers.begin(), numbers.begin() + 9, identity)) {
      out << "  rotation: none\n";
    } else {
      out << "  rotation matrix:";
      for (int i = 0; i < 9; ++i) out << " " << fmt_num(numbers[i]);
      out << "\n";
    }
  }
  // The object's own extruder, read as the session reads it: overrides may stand between its name
  // and its extruder.
  for (const auto& [id, extruder] : read_object_extruders(model_settings))
    if (!extruder.empty()) out << "object " << id << ": uses project filament " << extruder << "\n";
  std::optional<MetadataMatch> mode = first_metadata(model_settings, "filament_map_mode");
  std::optional<MetadataMatch> maps = first_metadata(model_settings, "filament_maps");
  // Both elements are needed for a useful line; with only one of them the map is reported as not
  // present.
  if (mode && maps) {
    out << "filament map mode: " << unescape_attribute(mode->value) << "\n";
    std::vector<std::string> values = words(unescape_attribute(maps->value));
    // The position in the list is the filament number, counted from 1: "1 2" means filament 1 on
    // extruder 1 and filament 2 on extruder 2.
    for (std::size_t i = 0; i < values.size(); ++i)
      out << "  project filament " << i + 1 << " -> extruder " << values[i] << " (" << nozzle_name(values[i]) << ")\n";
  } else {
    out << "filament map: not present (single-nozzle project, or plate metadata missing - save from Bambu Studio "
           "once to create it)\n";
  }
  // Tested before settings_of, which would refuse an archive without this entry; for a summary the
  // absence is just another fact, and the status stays 0.
  if (!entries.contains(PROJECT_SETTINGS_ENTRY)) {
    out << "project settings: not present (Studio will use its current presets)\n";
    return 0;
  }
  Json settings = settings_of(entries);
  // Keys the project does not hold are passed over silently, so the number of setting lines
  // varies.
  for (const char* key :
       {"printer_settings_id", "print_settings_id", "layer_height", "sparse_infill_density", "wall_loops", "enable_support"})
    if (settings.contains(key)) out << "setting " << key << ": " << value_text(settings[key]) << "\n";
  return 0;
}

int move(const Parsed& parsed, std::ostream& out) {
  zip::ZipEntries entries = load(parsed.file);
  const std::string& model = get_text(entries, MODEL_ENTRY);
  // The items hold views into `model`, and `chosen` points into this vector, so neither may change
  // until the new text has been built.
  std::vector<ItemMatch> items = find_item_tags(model);
  if (items.empty()) throw ToolError{"no build items found in 3dmodel.model"};
  const ItemMatch* chosen = nullptr;
  if (std::optional<std::string> wanted = parsed.value("--objectid")) {
    // If several build items share the id, the first one supplies the old position.
    for (const ItemMatch& item : items)
      if (!chosen && item.object_id == *wanted) chosen = &item;
    if (!chosen) throw ToolError{"no build item with objectid " + *wanted};
  } else if (items.size() == 1) {
    chosen = &items[0];
  } else {
    // Without --objectid a choice among several items would be a guess, so the ids are listed for
    // the user to pick from.
    std::string ids;
    for (const ItemMatch& item : items) ids += (ids.empty() ? "" : ", ") + std::string(item.object_id);
    throw ToolError{"several objects present (" + ids + ") - pick one with --objectid"};
  }
  std::string id(chosen->object_id);
  // An unreadable transform leaves this empty, so the single size test below refuses both
  // unreadable and short ones.
  std::vector<double> old_numbers;
  try {
    old_numbers = transform_numbers(chosen->transform);
  } catch (const NumberError&) {
  }
  if (old_numbers.size() < 12)
    throw ToolError{"the build item of object " + id + " has no readable transform of twelve numbers"};
  double old_x = old_numbers[9], old_y = old_numbers[10], old_z = old_numbers[11];
  // The old coordinates are the fallbacks, so an axis that is not named keeps its value.
  double x = number_option(parsed, "--x", old_x), y = number_option(parsed, "--y", old_y);
  double z = number_option(parsed, "--z", old_z);
  double dx = number_option(parsed, "--dx", 0), dy = number_option(parsed, "--dy", 0);
  // A shift is added to the absolute value when both are given: --x 100 --dx 5 ends at 105.
  if (dx != 0) x += dx;
  if (dy != 0) y += dy;
  // Two finite numbers can still add up to infinity, as 1e308 plus 1e308 does. z takes no shift,
  // so number_option has already tested a given --z.
  if (!std::isfinite(x) || !std::isfinite(y)) throw ToolError{"the new position is not a finite number"};
  // Leaves before any write, so a move to the same place creates no backup and does not touch the
  // file.
  if (x == old_x && y == old_y && z == old_z) {
    out << "nothing to change - give --x/--y/--z or --dx/--dy\n";
    return 0;
  }
  // Only the last three numbers are replaced; the nine of the matrix are handed back as they came,
  // so rotation and scale survive the move.
  std::string changed = rewrite_item_transforms(model, id, [&](std::vector<double> numbers) {
    numbers[9] = x;
    numbers[10] = y;
    numbers[11] = z;
    return numbers;
  });
  // Equal text means the new position did not reach the file's text, for instance because the
  // difference vanished in number formatting; saving would then report a move that did not happen.
  if (changed == model) throw ToolError{"transform replacement produced no change"};
  out << "object " << id << " centre: x " << fmt_num(old_x) << " -> " << fmt_num(x) << "  y " << fmt_num(old_y)
      << " -> " << fmt_num(y) << "  z " << fmt_num(old_z) << " -> " << fmt_num(z) << "\n";
  // Comes after the last use of `model`, which refers to the very entry replaced here.
  entries.set(std::string(MODEL_ENTRY), std::move(changed));
  backup_then_save(parsed.file, entries, parsed.flag("--no-backup"), out);
  return 0;
}

// Sets every metadata element of `key` to `value` ("updated"), or inserts one after the first
// plate's plater_id element ("inserted"). `inserted_after` moves past an inserted line so a second
// inserted key follows the first.
std::string set_plate_metadata(std::string& text, const std::string& key, const std::string& value,
                               std::size_t& insert_at) {
  // The matches hold views into `text`, so the new text is built aside and assigned only after the
  // last view has been used.
  std::vector<MetadataMatch> found = find_metadata(text, key);
  if (!found.empty()) {
    std::string rebuilt;
    std::size_t copied = 0;
    // Copies the stretch before each value, then the new value, and skips the old one. With values
    // at 10 (one byte) and 30 (two bytes) it copies bytes 0 to 9, 11 to 29, and from 32 on. This
    // needs the matches in ascending order without overlap.
    for (const MetadataMatch& match : found) {
      std::size_t at = static_cast<std::size_t>(match.value.data() - text.data());
      rebuilt.append(text, copied, at - copied);
      rebuilt += escape_attribute(value);
      copied = at + match.value.size();
    }
    rebuilt.append(text, copied, std::string::npos);
    text = std::move(rebuilt);
    return "updated";
  }
  // The place is looked up once, at the first insertion. An update leaves it unset, so a change of
  // length there cannot make a remembered offset stale.
  if (insert_at == std::string::npos) {
    std::optional<MetadataMatch> plate = first_metadata(text, "plater_id");
    if (!plate)
      throw ToolError{"no <plate> metadata found - save the project from Bambu Studio once so the plate structure exists"};
    // The offset just behind the plater_id tag, worked out from pointers because the tag is a view
    // into `text`.
    insert_at = static_cast<std::size_t>(plate->tag.data() + plate->tag.size() - text.data());
  }
  // The line break comes first because the insertion point is right behind a tag; the break that
  // followed that tag then ends the new line.
  std::string line = "\n    <metadata key=\"" + escape_attribute(key) + "\" value=\"" + escape_attribute(value) + "\"/>";
  text.insert(insert_at, line);
  insert_at += line.size();
  return "inserted";
}

int set_filament_map(const Parsed& parsed, std::ostream& out) {
  // Dereferenced without a test because the table row of --map marks the option as required.
  std::string map_text = *parsed.value("--map");
  // Commas count as spaces, so "1,1,2" and "1 1 2" mean the same map.
  std::replace(map_text.begin(), map_text.end(), ',', ' ');
  std::vector<std::string> values = words(map_text);
  if (values.empty() || !std::all_of(values.begin(), values.end(), [](const std::string& v) { return v == "1" || v == "2"; }))
    throw ToolError{"map values must be 1 (left nozzle) or 2 (right nozzle)"};
  // Joined again with single spaces, whatever separators the user typed, so the file gets one
  // form.
  std::string map;
  for (const std::string& value : values) map += (map.empty() ? "" : " ") + value;
  std::string mode = parsed.value("--mode").value_or("Manual");

  zip::ZipEntries entries = load(parsed.file);
  // A copy, since both calls below change the text; the map keeps the old entry until both have
  // succeeded.
  std::string text = get_text(entries, MODEL_SETTINGS_ENTRY);
  std::size_t insert_at = std::string::npos;
  // The mode goes first: if both elements have to be inserted, the shared `insert_at` puts the map
  // right behind it.
  std::string mode_outcome = set_plate_metadata(text, "filament_map_mode", mode, insert_at);
  std::string map_outcome = set_plate_metadata(text, "filament_maps", map, insert_at);
  out << "filament_map_mode " << mode_outcome << ": " << mode << "\n";
  out << "filament_maps " << map_outcome << ": " << map << "\n";
  for (std::size_t i = 0; i < values.size(); ++i)
    out << "  project filament " << i + 1 << " -> extruder " << values[i] << " (" << nozzle_name(values[i]) << ")\n";
  entries.set(std::string(MODEL_SETTINGS_ENTRY), std::move(text));
  backup_then_save(parsed.file, entries, parsed.flag("--no-backup"), out);
  return 0;
}

int set_extruder(const Parsed& parsed, std::ostream& out) {
  std::string id = *parsed.value("--objectid");
  std::string extruder_text = *parsed.value("--extruder");
  int extruder = 0;
  auto [end, error] = std::from_chars(extruder_text.data(), extruder_text.data() + extruder_text.size(), extruder);
  // The number must fill the whole text: "2.5" stops at the dot and is a usage mistake, whereas 0
  // reads well and is refused by the range test that follows.
  if (error != std::errc() || end != extruder_text.data() + extruder_text.size())
    throw parsed.mistake("argument --extruder: invalid int value: '" + extruder_text + "'");
  if (extruder < 1) throw ToolError{"--extruder counts project filaments from 1"};

  zip::ZipEntries entries = load(parsed.file);
  std::string text = get_text(entries, MODEL_SETTINGS_ENTRY);
  // Only the object's own block: a block without the key must not change the next object's.
  std::optional<MetadataMatch> found;
  for (const ObjectBlock& block : object_blocks(text)) {
    // Blocks of other objects are passed over, and so is everything after the first hit. A block
    // with this id but no usable key lets a later block with the same id be tried.
    if (block.id != id || found) continue;
    // first_metadata takes offsets in the whole text, so the block's view is turned into a start
    // and an end there; the result then points into `text` and can be replaced directly.
    std::size_t from = static_cast<std::size_t>(block.body.data() - text.data());
    found = first_metadata(text, "extruder", from, from + block.body.size());
    // An empty value or one with anything but digits counts as no extruder key, so it is not
    // overwritten.
    if (found && (found->value.empty() || found->value.find_first_not_of("0123456789") != std::string_view::npos))
      found.reset();
  }
  if (!found) throw ToolError{"object " + id + " with an extruder key not found"};
  // The offset is taken before the replacement, which may move the text and leave the views in
  // `found` dangling, for example when "9" becomes "12".
  std::size_t at = static_cast<std::size_t>(found->value.data() - text.data());
  text.replace(at, found->value.size(), std::to_string(extruder));
  out << "object " << id << ": extruder (project filament) set to " << extruder << "\n";
  entries.set(std::string(MODEL_SETTINGS_ENTRY), std::move(text));
  backup_then_save(parsed.file, entries, parsed.flag("--no-backup"), out);
  return 0;
}

int get_setting(const Parsed& parsed, std::ostream& out) {
  const std::string& key = parsed.positionals[0];
  // The temporary entry map lives until the end of this statement, which is enough because
  // settings_of returns its own value.
  Json settings = settings_of(load(parsed.file));
  if (!settings.contains(key))
    throw ToolError{"no setting named " + key + " (try: list-settings " + file_name(parsed.file) + " " + key + ")"};
  const Json& value = settings[key];
  if (value.is_array()) {
    out << key << ": " << joined_list(value) << "  (list, one value per filament/extruder)\n";
  } else {
    out << key << ": " << scalar_text(value) << "\n";
  }
  return 0;
}

int set_setting(const Parsed& parsed, std::ostream& out) {
  const std::string& key = parsed.positionals[0];
  const std::string& value = parsed.positionals[1];
  zip::ZipEntries entries = load(parsed.file);
  Json settings = settings_of(entries);
  if (!settings.contains(key))
    throw ToolError{"no setting named " + key + " - refusing to invent new keys (Bambu would ignore or reject them)"};
  // A copy, not a reference: the setting is overwritten below, while the old value is still needed
  // for the comparison and the bookkeeping.
  Json old_value = settings[key];
  Json new_value;
  // The existing value decides whether commas separate items: "10,20" becomes two items for a list
  // key but stays one string for a plain one.
  if (old_value.is_array()) {
    new_value = Json::array();
    std::string_view rest = value;
    while (true) {
      // Without a further comma, substr gets npos and takes all that is left. "10, 20" gives "10"
      // and "20", a trailing comma gives a last empty item, and empty input gives one empty item.
      std::size_t comma = rest.find(',');
      new_value.push_back(text::strip_whitespace(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // A different number of values is only noted; the list is still written as given.
    if (new_value.size() != old_value.size())
      out << "note: " << key << " had " << old_value.size() << " values, you gave " << new_value.size() << "\n";
  } else {
    new_value = value;
  }
  out << key << ": " << value_text(old_value) << " -> " << value_text(new_value) << "\n";
  settings[key] = new_value;
  // The slicer trusts its changed-settings bookkeeping over the values: a change it does not list
  // there is dropped when the project opens. Registered as a save does; without the slicer's
  // presets the scope is told by the key.
  if (new_value != old_value) {
    // Counted from the settings with the new value already in place, together with the plates from
    // the model settings entry, which must therefore exist once a value changes.
    const int filaments = count_filaments(settings, read_plates(get_text(entries, MODEL_SETTINGS_ENTRY)));
    // A project without the bookkeeping key starts from a null value here.
    ChangedSettings changed(settings.value(std::string(CHANGED_SETTINGS_KEY), Json()), filaments);
    changed.register_change(key, scope_by_prefix(key), old_value, new_value);
    settings[std::string(CHANGED_SETTINGS_KEY)] = changed.to_json();
  }
  // Takes the entry's present text along with the edited settings, so it has to run before the
  // entry is replaced.
  std::string text = project_settings_text(settings, get_text(entries, PROJECT_SETTINGS_ENTRY));
  entries.set(std::string(PROJECT_SETTINGS_ENTRY), std::move(text));
  backup_then_save(parsed.file, entries, parsed.flag("--no-backup"), out);
  return 0;
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  // Each round takes one byte and then its continuation bytes (those of the form 10xxxxxx), so the
  // cut never splits a character: one character of "é1" is two bytes.
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// Counts the bytes that are not continuation bytes, which for UTF-8 text is one per character.
std::size_t character_count(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int list_settings(const Parsed& parsed, std::ostream& out) {
  Json settings = settings_of(load(parsed.file));
  // Lowered here as the keys are in the loop, so case does not matter. Without a filter the text
  // is empty, and find then succeeds at position 0 for every key.
  std::string filter = parsed.positionals.empty() ? "" : text::ascii_lower(parsed.positionals[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items())
    if (text::ascii_lower(key).find(filter) != std::string::npos) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  if (keys.empty()) {
    out << "no matching settings\n";
    return 0;
  }
  for (const std::string& key : keys) {
    const Json& value = settings[key];
    // A list of five shows four items and " ...", while a list of four is shown whole.
    std::string shown = value.is_array() ? joined_list(value, 4) + (value.size() > 4 ? " ..." : "") : scalar_text(value);
    // 57 characters and three dots make exactly 60, so a text of 60 is left alone and one of 61 is
    // cut to 60.
    if (character_count(shown) > 60) shown = first_characters(shown, 57) + "...";
    out << key << ": " << shown << "\n";
  }
  out << "(" << keys.size() << " settings)\n";
  return 0;
}

// ---- the command table ----

// The tool's commands in the order its help lists them, each row with the handler that runs it.
const command_line::Program& program() {
  constexpr const char* NO_BACKUP = "do not write a backup copy first";
  // Built on the first call and kept, so the reference stays valid. The boolean after the
  // positionals says whether they may be left out: it is true only for list-settings, whose
  // handler tests for that, while get_setting and set_setting index theirs without a test.
  static const command_line::Program tool{
      "edit_bambu_3mf",
      "Inspect and edit Bambu Studio project 3MF files as text. Close Bambu Studio before editing a file it has open.",
      {
          {"info", "summarise placement, filaments and key settings", {}, false, {}, info},
          {"move",
           "set or shift an object's centre position (mm)",
           {},
           false,
           {{"--objectid", "OBJECTID", "build item objectid (needed if several objects)"},
            {"--x", "X", "absolute centre X"},
            {"--y", "Y", "absolute centre Y"},
            {"--z", "Z", "absolute centre Z (rarely needed)"},
            {"--dx", "DX", "shift X by this much"},
            {"--dy", "DY", "shift Y by this much"},
            {"--no-backup", "", NO_BACKUP}},
           move},
          {"set-filament-map",
           "per-plate filament-to-nozzle map (dual-nozzle printers)",
           {},
           false,
           {{"--map", "MAP", "one value per project filament, e.g. \"1 1 2 1\"; 1 = left nozzle, 2 = right nozzle", true},
            {"--mode", "MODE", "map mode, default \"Manual\" (the only one that sticks)"},
            {"--no-backup", "", NO_BACKUP}},
           set_filament_map},
          {"set-extruder",
           "which project filament an object prints with",
           {},
           false,
           {{"--objectid", "OBJECTID", "build item objectid (needed if several objects)", true},
            {"--extruder", "EXTRUDER", "project filament number (1-based)", true},
            {"--no-backup", "", NO_BACKUP}},
           set_extruder},
          {"get-setting", "read one slicer setting", {{"key", "setting key"}}, false, {}, get_setting},
          {"set-setting",
           "change one slicer setting",
           {{"key", "setting key"}, {"value", "new value; comma-separate list values"}},
           false,
           {{"--no-backup", "", NO_BACKUP}},
           set_setting},
          {"list-settings", "list slicer setting keys", {{"filter", "only keys containing this text"}}, true, {},
           list_settings},
      }};
  return tool;
}

}  // namespace

int edit_bambu_3mf_main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  try {
    Parsed parsed = command_line::parse(program(), arguments);
    // Runs inside the try block because handlers throw too, including usage mistakes found only
    // when a number is read.
    return parsed.spec->run(parsed, out);
  } catch (const command_line::Finished& finished) {
    // Parsing may end with a text of its own instead of a command to run; that is a success and
    // goes to the normal output.
    out << finished.text;
    return 0;
  } catch (const command_line::UsageError& mistake) {
    err << command_line::mistake_text(program(), arguments, mistake);
    // Status 2 is kept for mistakes in the command line, so scripts can tell them from a refused
    // or failed edit, which gives 1.
    return 2;
  } catch (const ToolError& refusal) {
    // Needs its own handler: ToolError does not derive from std::exception, so the last one would
    // not catch it.
    if (!refusal.message.empty()) err << "error: " << refusal.message << "\n";
    return 1;
  } catch (const std::exception& failure) {
    err << "error: " << failure.what() << "\n";
    return 1;
  }
}

}  // namespace tolvane::project
