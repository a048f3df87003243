// The new-job builder's two readers of a project file, over any bytes written to a real file. The
// first byte picks what runs:
//
//   even: `find_donor({file}, printer)`, the printer name being the bytes before the first NUL and
//         the file the bytes after it (with no NUL the whole rest is the file, and the printer is
//         an X1 Carbon's). It never throws; it answers the file exactly when the archive reads and
//         its project settings are JSON whose printer_settings_id is that name (checked again with
//         the archive reader and the JSON reader themselves), text nested past the JSON depth
//         limit aside.
//   odd:  `remove_objects(file, {id})` with an id from 1 to 8 picked by the first byte's next three
//         bits. It throws ProjectError and leaves the file byte for byte as it was, or the file it
//         writes reads back whole and keeps its model and model settings.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "platform/temp_folder.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "slicing/donor_merge.hpp"
#include "text/outside_json.hpp"
#include "zip/archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using fuzz::printable;

constexpr std::string_view DEFAULT_PRINTER = "Bambu Lab X1 Carbon 0.4 nozzle";
const std::string FOLDER_PREFIX = "tolvane-fuzz-new-job-";

// A run that stops on a finding never reaches its destructors, and fork mode starts many runs:
// folders of runs whose process is gone are cleared before a new one is made.
void remove_abandoned_folders() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(FOLDER_PREFIX, 0) != 0) continue;
    const int pid = std::atoi(name.c_str() + FOLDER_PREFIX.size());
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), error);
  }
}

// One folder for the whole run, and in it the one file every input is written to: a fresh file
// per input would leave the temporary folder full of them after a run that stops on a finding.
struct Scratch {
  fs::path folder;
  fs::path file;

  Scratch() {
    remove_abandoned_folders();
    folder = platform::make_temp_folder(FOLDER_PREFIX + std::to_string(getpid()) + "-");
    file = folder / "project.3mf";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const fs::path& scratch_file() {
  static const Scratch scratch;
  return scratch.file;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(out.good(), "writing the input to " + path.string());
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  FUZZ_CHECK(in.good(), "reading back " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings text when the file is an archive this program reads and has the settings entry.
std::optional<std::string> settings_text(const fs::path& path) {
  try {
    const zip::ZipArchive archive = zip::ZipArchive::open(path);
    if (!archive.contains(project::PROJECT_SETTINGS_ENTRY)) return std::nullopt;
    return archive.read(project::PROJECT_SETTINGS_ENTRY);
  } catch (const zip::ZipError&) {
    return std::nullopt;
  }
}

// Whether the settings text is a JSON object whose printer_settings_id is `printer`.
bool names_printer(const std::string& text, std::string_view printer) {
  nlohmann::json settings;
  try {
    settings = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!settings.is_object()) return false;
  const auto id = settings.find("printer_settings_id");
  return id != settings.end() && id->is_string() && id->get_ref<const std::string&>() == printer;
}

void check_find_donor(std::string_view rest) {
  std::string_view printer = DEFAULT_PRINTER;
  std::string_view bytes = rest;
  if (const std::size_t cut = rest.find('\0'); cut != std::string_view::npos) {
    printer = rest.substr(0, cut);
    bytes = rest.substr(cut + 1);
  }
  const fs::path& file = scratch_file();
  write_bytes(file, bytes);

  std::optional<fs::path> donor;
  try {
    donor = slicing::BambuProjectBuilder().find_donor({file}, printer);
  } catch (const std::exception& error) {
    FUZZ_CHECK(false, std::string("find_donor threw: ") + error.what());
  }
  FUZZ_CHECK(read_bytes(file) == bytes, "find_donor changed the candidate");
  const std::optional<std::string> text = settings_text(file);
  if (donor) {
    FUZZ_CHECK(*donor == file, "the answer is not the candidate: " + donor->string());
    FUZZ_CHECK(text.has_value(), "answered a file without readable project settings");
    FUZZ_CHECK(names_printer(*text, printer), "answered settings that do not name " + printable(printer) +
                                                  ": " + printable(text->substr(0, 200)));
  } else if (text && !text::nests_too_deep(*text)) {
    FUZZ_CHECK(!names_printer(*text, printer), "passed over settings that name " + printable(printer));
  }
}

void check_remove_objects(std::string_view bytes, const std::string& objectid) {
  const fs::path& file = scratch_file();
  write_bytes(file, bytes);
  try {
    slicing::remove_objects(file, {objectid});
  } catch (const ProjectError& error) {
    FUZZ_CHECK(read_bytes(file) == bytes, std::string("a refused removal changed the file: ") + error.what());
    return;
  } catch (const std::exception& error) {
    FUZZ_CHECK(false, std::string("remove_objects threw something other than a ProjectError: ") + error.what());
  }
  zip::ZipEntries written;
  try {
    written = zip::read_zip_file(file);
  } catch (const zip::ZipError& error) {
    FUZZ_CHECK(false, std::string("the written project does not read back: ") + error.what());
  }
  FUZZ_CHECK(written.find(project::MODEL_ENTRY) != nullptr, "the written project lost its model");
  FUZZ_CHECK(written.find(project::MODEL_SETTINGS_ENTRY) != nullptr, "the written project lost its model settings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned pick = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (pick % 2 == 0)
    check_find_donor(rest);
  else
    check_remove_objects(rest, std::to_string(1 + ((pick >> 1) & 7)));
  return 0;
}
