/*
 * Reads and writes the entries of a project archive and checks a written file by opening it again.
 * verify gathers problems instead of stopping at the first, so an empty result means that no check
 * failed. XML entries are either compared with text the caller already knows to be well-formed or
 * streamed through the XML checker, while the project settings are parsed as JSON.
 */
#include "project/edit_bambu_3mf.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/safe_file_write.hpp"
#include "project/xml_check.hpp"
#include "text/outside_json.hpp"
#include "zip/writer.hpp"

namespace tolvane::project {

zip::ZipEntries load_entries(const std::filesystem::path& path, platform::FileSystem& files) {
  return zip::read_zip_file(path, {}, files);
}

void save_entries(const std::filesystem::path& path, const zip::ZipEntries& entries) {
  platform::write_file_safely(path, zip::write_zip(entries));
}

std::optional<std::string> xml_error(const zip::ZipArchive& archive, std::string_view name) {
  XmlCheck check;
  // The entry goes to the checker piece by piece, so its state must carry across piece boundaries;
  // finish gives the verdict once all the text has been fed.
  archive.stream(name, [&](std::string_view piece) { check.feed(piece); });
  return check.finish();
}

namespace {

// Whether entry `name` of the archive holds exactly `expected`, read back in pieces.
bool holds_exactly(const zip::ZipArchive& archive, std::string_view name, std::string_view expected) {
  if (archive.entry_size(name) != expected.size()) return false;
  std::size_t at = 0;
  bool same = true;
  archive.stream(name, [&](std::string_view piece) {
    // A piece running past the end of the expected text meets a shorter substr and compares
    // unequal. From then on the short circuit skips substr, which would throw for a position
    // beyond the end.
    same = same && expected.substr(at, piece.size()) == piece;
    at += piece.size();
  });
  return same && at == expected.size();
}

}  // namespace

bool is_xml_entry(std::string_view name) {
  // verify parses this entry as JSON, so it is ruled out before the suffixes are tried.
  if (name == PROJECT_SETTINGS_ENTRY) return false;
  for (std::string_view suffix : {".model", ".rels", ".config", ".xml"})
    if (name.ends_with(suffix)) return true;
  return false;
}

std::vector<std::string> verify(const std::filesystem::path& path, std::vector<std::string> expected_names,
                                const std::map<std::string, std::string_view, std::less<>>& known_well_formed,
                                platform::FileSystem& files, const std::vector<std::string>& more_xml) {
  std::vector<std::string> problems;
  zip::ZipArchive archive = zip::ZipArchive::open(path, {}, files);
  std::vector<std::string> names = archive.names();
  // Both lists are sorted because entry order does not matter; a repeated name still counts, since
  // the lists must match in length.
  std::sort(names.begin(), names.end());
  std::sort(expected_names.begin(), expected_names.end());
  if (names != expected_names) problems.push_back("entry list changed unexpectedly");
  for (const std::string& name : archive.names())
    if (name.find('\\') != std::string::npos) problems.push_back("backslash in entry name: " + name);
  std::vector<std::string_view> xml_names = {MODEL_ENTRY, MODEL_SETTINGS_ENTRY};
  for (const std::string& name : more_xml)
    if (std::find(xml_names.begin(), xml_names.end(), name) == xml_names.end()) xml_names.push_back(name);
  for (std::string_view name : xml_names) {
    // An absent entry is no problem here; the name comparison above reports it if it was expected.
    if (!archive.contains(name)) continue;
    // Matching bytes make a second XML parse needless, but the result is only as good as the
    // caller's claim that the known text is well-formed.
    if (auto known = known_well_formed.find(name); known != known_well_formed.end()) {
      if (!holds_exactly(archive, name, known->second))
        problems.push_back(std::string(name) + " was not written as it was meant to be");
      continue;
    }
    if (std::optional<std::string> reason = xml_error(archive, name))
      problems.push_back(std::string(name) + " is not well-formed XML: " + *reason);
  }
  if (archive.contains(PROJECT_SETTINGS_ENTRY)) {
    try {
      // Only whether it parses matters; the tree is dropped at once.
      text::parse_outside_json<nlohmann::json>(archive.read(PROJECT_SETTINGS_ENTRY)).clear();
    } catch (const nlohmann::json::exception& error) {
      // Only JSON library exceptions become a problem entry; any other exception, such as one from
      // reading the archive, goes on to the caller.
      problems.push_back(std::string(PROJECT_SETTINGS_ENTRY) + " is not valid JSON: " + error.what());
    }
  }
  return problems;
}

}  // namespace tolvane::project
