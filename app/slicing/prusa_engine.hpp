// PrusaSlicer's command-line engine: it slices a saved project with the settings stored in it,
// writes ASCII or binary G-code, prints its progress and returns an honest exit code. Its job is
// the slice job runner with the engine's own command, output name and outcome judgement; the
// report comes from the metadata the engine writes into the G-code (prusa_output.hpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "slicing/engine_driver.hpp"
#include "slicing/slice_job.hpp"

namespace tolvane::slicing::prusa {

// The console build beside the window program, where there is one (Windows); it takes the same
// command line and shows nothing. Elsewhere the window program itself runs headless.
inline constexpr std::string_view CONSOLE_EXE = "prusa-slicer-console.exe";

// The name the engine is told to write. The engine expands placeholders in an output name
// ("Gear {print_time}" becomes "Gear 14m") and cannot be trusted with the binary-or-ASCII choice,
// so it writes this fixed name and the job names the file afterwards.
inline constexpr std::string_view ENGINE_OUTPUT_NAME = "tolvane-sliced-output";

// The engine program for the configured program path.
std::string engine_exe(const std::string& slicer_exe);

// The engine's arguments. Besides the export it keeps the objects where the project has them
// (the engine would arrange them anew) and runs no post-processing script: a script named in a
// project is outside input that would run unasked.
std::vector<std::string> build_command(const std::string& exe, const std::filesystem::path& project_path,
                                       const std::string& out_name);

// Whether the project's printer asks for binary G-code; true when the project does not say or
// cannot be read, the safer guess for the printers whose default it is.
bool wants_binary(const std::filesystem::path& project_path);

// The file name for what the engine wrote: the project's stem and ".bgcode" when the file starts
// with the binary G-code magic, else ".gcode".
std::string output_name(const std::filesystem::path& project_path, std::string_view first_bytes);

class PrusaSliceJob : public SliceJob {
 public:
  static std::shared_ptr<SliceJob> start(std::string exe, std::filesystem::path project_path,
                                         FinishCallback on_finish = {},
                                         std::chrono::seconds time_limit = std::chrono::seconds(TIMEOUT_S));

 private:
  PrusaSliceJob(std::string exe, std::filesystem::path project_path, FinishCallback on_finish,
                std::chrono::seconds time_limit);
  std::vector<std::string> build_command() const override;
  std::pair<Status, SliceReport> finish_from_result(int exit_code) override;
};

class PrusaEngine : public EngineDriver {
 public:
  // A PrusaSlicer project has one bed: `plate` is not used.
  std::shared_ptr<SliceJob> start_slice(const std::string& exe, const std::filesystem::path& project, int plate,
                                        SliceJob::FinishCallback on_finish) const override;
};

}  // namespace tolvane::slicing::prusa
