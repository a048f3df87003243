// The archive engine of Bambu-format project files: reading and writing the whole archive, and the
// structural check after every write. Together with project_text.hpp (the build-item pattern, the
// transform number format, object names, the settings text) it is what every writer of such files
// shares: the project session, the object operations, the new-job builders and the command-line
// tool (edit_bambu_3mf_tool.hpp).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "project/project_text.hpp"
#include "zip/archive.hpp"
#include "zip/entries.hpp"

namespace tolvane::project {

// The entry map of the archive at `path`, every entry read whole through `files`. Throws
// zip::ZipError for a file that is not a readable archive; callers put their own words around it.
zip::ZipEntries load_entries(const std::filesystem::path& path,
                             platform::FileSystem& files = platform::system_file_system());

// Writes the entry map as a new archive at `path`: built whole in memory (names with forward
// slashes, every entry deflated and stamped now), written to a temporary file beside it, flushed
// and renamed over it, so a crash or a full disk leaves the old file or the new one, never a
// damaged one. Throws std::system_error or zip::ZipError; the old file is then as it was.
void save_entries(const std::filesystem::path& path, const zip::ZipEntries& entries);

// Nothing when entry `name` of the opened archive is well-formed XML, else the reader's reason
// (which names the line and column). The entry is streamed in 1 MiB pieces: memory stays flat
// whatever its size.
std::optional<std::string> xml_error(const zip::ZipArchive& archive, std::string_view name);

// Whether a project entry holds XML by its name: models, relationships and the ".config" and
// ".xml" metadata, except the project settings, which are JSON.
bool is_xml_entry(std::string_view name);

// Reopens the archive at `path` from disk and lists what is wrong with it, empty when it is sound:
// the entry names must be `expected_names` (in any order), no name may hold a backslash, the model
// and model settings and every entry named in `more_xml` (those a save added or rewrote) must be
// well-formed XML, and the project settings valid JSON. Throws zip::ZipError
// when the file cannot be read back as an archive at all.
//
// `known_well_formed` names XML entries whose bytes are already known to be well-formed, with
// those bytes: such an entry is read back and compared with them instead of being parsed again
// (a different entry is a problem), which spares seconds on a large model.
std::vector<std::string> verify(const std::filesystem::path& path, std::vector<std::string> expected_names,
                                const std::map<std::string, std::string_view, std::less<>>& known_well_formed = {},
                                platform::FileSystem& files = platform::system_file_system(),
                                const std::vector<std::string>& more_xml = {});

}  // namespace tolvane::project
