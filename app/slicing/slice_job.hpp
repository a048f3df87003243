// One headless slice: the slicer's command-line engine run on the saved project file, on a thread
// of the job's own, with everything it prints going to a log in the run folder, and its outcome
// read back as a SliceReport.
//
// The job never throws out of its thread: every failure ends as a status and a report. A cancel
// that comes before the engine has started is remembered, and the engine is then never started.
// Engines still running when Tolvane ends are killed (kill_running_engines).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "slicing/running_engines.hpp"
#include "slicing/slice_report.hpp"

namespace tolvane::slicing {

inline constexpr int TIMEOUT_S = 3600;
inline constexpr int KEEP_RUNS = 10;
inline constexpr std::string_view RESULT_NAME = "result.json";
inline constexpr std::string_view CLI_LOG_NAME = "cli-output.txt";

// The Bambu engine's arguments: program, "--slice", plate, "--export-3mf", output name, project.
std::vector<std::string> build_command(const std::string& exe, const std::filesystem::path& project_path, int plate,
                                       const std::string& out_name);

// Removes the oldest run folders of the "sliced" folder beside the project, keeping `keep`. Only
// folders whose names have the run-folder form go; anything else there is the user's.
void prune_runs(const std::filesystem::path& project_path, int keep = KEEP_RUNS);

class SliceJob : public std::enable_shared_from_this<SliceJob> {
 public:
  enum class Status { running, done, failed, cancelled, timeout };
  using FinishCallback = std::function<void(const SliceJob&)>;

  // Creates the job and starts its thread; returns while the engine runs. `time_limit` is
  // TIMEOUT_S but for tests.
  static std::shared_ptr<SliceJob> start(std::string exe, std::filesystem::path project_path, int plate = 0,
                                         FinishCallback on_finish = {},
                                         std::chrono::seconds time_limit = std::chrono::seconds(TIMEOUT_S));
  virtual ~SliceJob();

  const std::string& exe() const { return exe_; }
  const std::filesystem::path& project_path() const { return project_path_; }
  int plate() const { return plate_; }
  std::filesystem::path out_dir() const;
  // The printable file's name in the run folder; an engine that names its file only once it has
  // written it changes it then.
  std::string out_name() const;

  Status status() const;
  // "running", "done", "failed", "cancelled", "timeout".
  std::string status_name() const;
  // Empty until the job has ended.
  SliceReport report() const;
  // Whole seconds since the start, frozen when the job ends.
  long long elapsed() const;
  // The printable file when it exists.
  std::optional<std::filesystem::path> output_file() const;
  // The one-line progress sentence.
  std::string describe() const;

  // Stops the engine (or keeps it from starting); the run folder keeps what was written.
  void cancel();
  // Waits for the job's thread to end, at most `timeout`; true when it has.
  bool wait(std::chrono::milliseconds timeout) const;

 protected:
  SliceJob(std::string exe, std::filesystem::path project_path, int plate, FinishCallback on_finish,
           std::chrono::seconds time_limit);

  // Starts the job's thread; a derived job's own start() calls it once the job is made.
  void launch();

  virtual std::vector<std::string> build_command() const;
  // Judges the outcome once the engine has ended on its own with `exit_code`.
  virtual std::pair<Status, SliceReport> finish_from_result(int exit_code);

  void set_out_name(std::string name);

 private:
  void run();
  void finish(Status status, SliceReport report);

  const std::string exe_;
  const std::filesystem::path project_path_;
  const int plate_;
  const FinishCallback on_finish_;
  const std::chrono::seconds time_limit_;
  const std::chrono::steady_clock::time_point started_;
  std::filesystem::path out_dir_;

  mutable std::mutex mutex_;
  std::string out_name_;
  mutable std::condition_variable ended_;
  Status status_ = Status::running;
  SliceReport report_;
  std::optional<long long> frozen_elapsed_;
  bool cancelled_ = false;
  bool thread_ended_ = false;
  std::unique_ptr<platform::ChildProcess> engine_;
};

// kill_running_engines() (slicing/running_engines.hpp) stops the engines of slice jobs and build
// jobs alike.

}  // namespace tolvane::slicing
