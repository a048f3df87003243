/*
 * Slices a PrusaSlicer project with the shared job runner, replacing its command and how the
 * outcome is judged. A job guesses its output's extension from the project before launch, has the
 * engine write one fixed name, and renames that file once its first bytes show which format it
 * holds. Success needs exit code 0, the written file, a successful rename and metadata that can be
 * read. Any other outcome becomes a failed report carrying either a sentence about the file or the
 * engine's last words from the log.
 */
#include "slicing/prusa_engine.hpp"

#include <system_error>

#include "platform/file_system.hpp"
#include "prusa/config_text.hpp"
#include "slicing/prusa_output.hpp"
#include "text/utf8.hpp"
#include "zip/archive.hpp"

namespace tolvane::slicing::prusa {
namespace {

namespace fs = std::filesystem;

// A file shorter than four bytes gives a shorter string and an unreadable one an empty string;
// output_name then chooses ".gcode" for both.
std::string first_bytes_of(const fs::path& file) {
  try {
    platform::FileReader reader(platform::system_file_system(), file);
    char bytes[4] = {};
    return std::string(bytes, reader.read(bytes, sizeof bytes));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

// The file name is compared in lower case, so "PRUSA-SLICER-CONSOLE.EXE" counts as the console
// program too.
std::string engine_exe(const std::string& slicer_exe) {
  const fs::path configured(slicer_exe);
  if (text::ascii_lower(configured.filename().string()) == CONSOLE_EXE) return slicer_exe;
  const fs::path console = configured.parent_path() / std::string(CONSOLE_EXE);
  std::error_code error;
  // A bare program name has no parent folder; without the first test the console program would be
  // looked for in the current folder.
  if (!configured.parent_path().empty() && fs::is_regular_file(console, error)) return console.string();
  return slicer_exe;
}

// The output name is relative: the job runs the engine inside the run folder, so the file lands
// there.
std::vector<std::string> build_command(const std::string& exe, const fs::path& project_path, const std::string& out_name) {
  // "--post-process=" would take the next argument as the script; an argument of its own is empty.
  return {engine_exe(exe), "--export-gcode", "--dont-arrange", "--post-process", "", "--output", out_name,
          project_path.string()};
}

bool wants_binary(const fs::path& project_path) {
  std::string text;
  try {
    zip::ZipArchive archive = zip::ZipArchive::open(project_path);
    if (!archive.contains(tolvane::prusa::CONFIG_ENTRY)) return true;
    text = archive.read(tolvane::prusa::CONFIG_ENTRY);
  } catch (const std::exception&) {
    return true;
  }
  constexpr std::string_view LINE = "; binary_gcode = ";
  std::size_t start = 0;
  while (start < text.size()) {
    // With "\r\n" endings the line stops at the '\r', and the '\n' then makes an empty line that
    // matches nothing.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // The first such line decides: "; binary_gcode = 0" gives false, any other value true.
    if (line.starts_with(LINE)) return text::strip_whitespace(line.substr(LINE.size())) != "0";
    start = end + 1;
  }
  return true;
}

std::string output_name(const fs::path& project_path, std::string_view first_bytes) {
  return project_path.stem().string() + (first_bytes.starts_with("GCDE") ? ".bgcode" : ".gcode");
}

std::shared_ptr<SliceJob> PrusaSliceJob::start(std::string exe, fs::path project_path, FinishCallback on_finish,
                                               std::chrono::seconds time_limit) {
  // Plain new, because std::make_shared cannot reach the private constructor; launch() follows
  // only once a shared_ptr owns the job.
  std::shared_ptr<PrusaSliceJob> job(
      new PrusaSliceJob(std::move(exe), std::move(project_path), std::move(on_finish), time_limit));
  job->launch();
  return job;
}

// The parameter project_path hides the accessor of that name and has been moved from by the time
// the body runs, hence this->project_path().
PrusaSliceJob::PrusaSliceJob(std::string exe, fs::path project_path, FinishCallback on_finish,
                             std::chrono::seconds time_limit)
    : SliceJob(std::move(exe), std::move(project_path), 0, std::move(on_finish), time_limit) {
  // What the file will be called, until the engine has written it and its first bytes tell.
  set_out_name(this->project_path().stem().string() + (wants_binary(this->project_path()) ? ".bgcode" : ".gcode"));
}

std::vector<std::string> PrusaSliceJob::build_command() const {
  return prusa::build_command(exe(), project_path(), std::string(ENGINE_OUTPUT_NAME));
}

std::pair<SliceJob::Status, SliceReport> PrusaSliceJob::finish_from_result(int exit_code) {
  const fs::path folder = out_dir();
  const fs::path written = folder / std::string(ENGINE_OUTPUT_NAME);
  std::error_code error;
  if (exit_code == 0 && fs::is_regular_file(written, error)) {
    const std::string name = output_name(project_path(), first_bytes_of(written));
    fs::rename(written, folder / name, error);
    SliceReport report;
    if (error) {
      report = {.return_code = exit_code,
                .error_string = "The engine's file could not be renamed to " + name + " (" + error.message() + ")."};
    } else {
      // Set only after the rename has succeeded, so that output_file() looks for a name that
      // exists.
      set_out_name(name);
      try {
        report = parse_output(folder / name);
      } catch (const std::exception& failure) {
        report = {.return_code = exit_code,
                  .error_string = "The engine produced a file whose print information could not be read (" +
                                  std::string(failure.what()) + ")."};
      }
    }
    report.out_dir = folder.string();
    return {report.ok ? Status::done : Status::failed, std::move(report)};
  }
  // An exit code of 0 without a file ends here too; the reason then comes from the log that run()
  // began with the command line.
  SliceReport report{.ok = false,
                     .return_code = exit_code,
                     .error_string = extract_error(folder / std::string(CLI_LOG_NAME), exit_code)};
  report.out_dir = folder.string();
  return {Status::failed, std::move(report)};
}

std::shared_ptr<SliceJob> PrusaEngine::start_slice(const std::string& exe, const fs::path& project, int,
                                                   SliceJob::FinishCallback on_finish) const {
  return PrusaSliceJob::start(exe, project, std::move(on_finish));
}

}  // namespace tolvane::slicing::prusa
