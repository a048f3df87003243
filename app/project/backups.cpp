/*
 * Keeps dated copies of one project file in a folder beside it, with the file names as the only
 * record. Writing builds a name from the project's stem, a reason and a local-time stamp; listing
 * parses the names in the folder back into stamp and counter and sorts by them, and pruning
 * deletes from that sorted list. The format built in `write` and the parser must therefore change
 * together, or new backups would be neither listed nor pruned. A linked folder is refused for
 * writing and reads as empty.
 */
#include "project/backups.hpp"

#include <algorithm>
#include <system_error>

#include "platform/local_time.hpp"
#include "platform/safe_file_write.hpp"
#include "project_error.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;

bool digits_only(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2024-05-17 10.30.00": the digits and separators in their places.
bool is_stamp(std::string_view text) {
  // Only the shape is checked, so "9999-99-99 99.99.99" passes. Its 19 characters are the 19 that
  // parse_backup_name cuts off before a counter.
  static constexpr std::string_view form = "dddd-dd-dd dd.dd.dd";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i]) return false;
  }
  return true;
}

struct ParsedName {
  std::string stamp;
  // A name without a suffix keeps 1; `write` numbers later backups of the same second from 2.
  long counter = 1;
};

// The stamp and counter of a backup name of project `stem`, or nothing.
std::optional<ParsedName> parse_backup_name(std::string_view name, std::string_view stem) {
  const std::string prefix = std::string(stem) + " - before ";
  if (!name.starts_with(prefix) || !name.ends_with(".3mf")) return std::nullopt;
  // The prefix ends in a space and ".3mf" has none, so the two cannot overlap and this length
  // cannot wrap below zero.
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  for (std::string_view reason : {"save ", "restore "}) {
    if (!rest.starts_with(reason)) continue;
    std::string_view tail = rest.substr(reason.size());
    ParsedName parsed;
    if (tail.size() > 19) {
      std::string_view counter = tail.substr(19);
      if (!counter.starts_with(" (") || !counter.ends_with(")")) return std::nullopt;
      counter = counter.substr(2, counter.size() - 3);
      // " (12)" has become "12" by now. At most nine digits fit even a 32-bit long, so stol cannot
      // throw.
      if (!digits_only(counter) || counter.size() > 9) return std::nullopt;
      parsed.counter = std::stol(std::string(counter));
      tail = tail.substr(0, 19);
    }
    if (!is_stamp(tail)) return std::nullopt;
    parsed.stamp = std::string(tail);
    return parsed;
  }
  return std::nullopt;
}

std::string minute_of(std::int64_t modified_ns) {
  auto when = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(modified_ns)));
  return platform::format_local_time("%Y-%m-%d %H:%M", when);
}

}  // namespace

// `stem_` is taken from `project_` because the parameter has been moved from by then, which relies
// on `project_` being declared first in the class. The file system is held by reference and must
// outlive this object.
ProjectBackups::ProjectBackups(fs::path project, platform::FileSystem& files)
    : project_(std::move(project)), stem_(project_.stem().string()), files_(files) {}

fs::path ProjectBackups::folder() const { return project_.parent_path() / "backups"; }

bool ProjectBackups::is_backup_name(std::string_view name) const {
  return parse_backup_name(name, stem_).has_value();
}

bool ProjectBackups::folder_is_a_link() const {
  try {
    return files_.link_info(folder()).is_link;
  } catch (const std::system_error&) {
    return false;  // missing: made as a plain folder when needed
  }
}

fs::path ProjectBackups::write(std::string_view reason, std::chrono::system_clock::time_point now) const {
  // A project may sit in a shared folder; a link planted at "backups" would make every save write
  // and prune files wherever it points.
  if (folder_is_a_link())
    throw ProjectError("The backups folder beside this project is a link to another place, so Tolvane does not "
                       "write its safety backup there, and nothing was changed. Replace the link with a plain "
                       "folder called backups, then try again.");
  try {
    files_.create_folders(folder());
    std::vector<std::string> existing = files_.list_folder(folder());
    const std::string base = stem_ + " - before " + std::string(reason) + " " +
                             platform::format_local_time("%Y-%m-%d %H.%M.%S", now);
    std::string name = base + ".3mf";
    // The plain name is tried first, then " (2)", " (3)" and so on until one is free, so two saves
    // within one second keep both copies.
    for (int counter = 2; std::find(existing.begin(), existing.end(), name) != existing.end(); ++counter)
      name = base + " (" + std::to_string(counter) + ").3mf";
    fs::path backup = folder() / name;
    platform::copy_file_safely(project_, backup, files_);
    return backup;
  } catch (const std::system_error&) {
    throw ProjectError("Could not write the safety backup (" + std::string(reason) +
                       "), so nothing was changed. Is the folder read-only or the disk full?");
  }
}

bool ProjectBackups::prune(const std::vector<std::string>& spared) const {
  std::vector<BackupEntry> backups;
  bool all_gone = true;
  try {
    backups = list(all_gone);
  } catch (const std::system_error&) {
    return false;
  }
  auto is_spared = [&](const BackupEntry& backup) {
    return std::find(spared.begin(), spared.end(), backup.name) != spared.end();
  };
  // The stamps in the names decide "newest", and a clock set back or backups copied from another
  // computer can put any of them first; the spared ones are counted before the order is.
  const std::size_t kept_spared = static_cast<std::size_t>(std::count_if(backups.begin(), backups.end(), is_spared));
  // Twelve backups with one spared leave room for nine: the newest nine of the others stay and two
  // go, even when the spared one is the oldest. Spared names that are not in the folder take up no
  // room.
  std::size_t room = kept_spared < BACKUP_KEEP ? BACKUP_KEEP - kept_spared : 0;
  for (const BackupEntry& backup : backups) {
    if (is_spared(backup)) continue;
    if (room > 0) {
      --room;
      continue;
    }
    try {
      files_.remove(backup.path);
    } catch (const std::system_error&) {
      all_gone = false;
    }
  }
  return all_gone;
}

std::vector<BackupEntry> ProjectBackups::list() const {
  bool complete = true;
  return list(complete);
}

std::vector<BackupEntry> ProjectBackups::list(bool& complete) const {
  if (folder_is_a_link()) return {};  // not this project's backups: never listed, restored or pruned
  std::vector<std::string> names;
  try {
    names = files_.list_folder(folder());
  } catch (const std::system_error& error) {
    // A project that was never backed up has no folder yet, which is an empty list and not an
    // error.
    if (error.code() == std::errc::no_such_file_or_directory) return {};
    throw;
  }
  struct Found {
    ParsedName parsed;
    BackupEntry entry;
  };
  std::vector<Found> found;
  for (const std::string& name : names) {
    std::optional<ParsedName> parsed = parse_backup_name(name, stem_);
    if (!parsed) continue;
    fs::path path = folder() / name;
    platform::FileInfo info;
    try {
      info = files_.info(path);
    } catch (const std::system_error&) {
      complete = false;
      continue;
    }
    // A folder that bears a backup's name is passed over without marking the listing incomplete,
    // so pruning leaves it alone.
    if (!info.is_regular) continue;
    found.push_back({*parsed, {name, path, minute_of(info.modified_ns)}});
  }
  // Stamps have a fixed width, so comparing them as text gives time order; counters compare as
  // numbers, so (10) beats (9). With both equal the name decides, which puts "save" before
  // "restore".
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.parsed.stamp != b.parsed.stamp) return a.parsed.stamp > b.parsed.stamp;
    if (a.parsed.counter != b.parsed.counter) return a.parsed.counter > b.parsed.counter;
    return a.entry.name > b.entry.name;
  });
  std::vector<BackupEntry> backups;
  for (Found& item : found) backups.push_back(std::move(item.entry));
  return backups;
}

}  // namespace tolvane::project
