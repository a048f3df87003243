/*
 * Runs one slice on a detached thread of its own, from naming the run folder to calling back with
 * the outcome. start() builds the job and launches it; the thread makes the folder, writes the
 * command into the log, starts the engine, waits for it, judges the result and ends in finish().
 * State that other threads may read or change while the slice runs is guarded by one mutex, which
 * is not held during the wait for the engine or the callback. Derived jobs replace the command and
 * the judgement and keep the rest.
 */
#include "slicing/slice_job.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/local_time.hpp"
#include "platform/thread_name.hpp"

namespace tolvane::slicing {
namespace {

namespace fs = std::filesystem;

// "2025-03-07 09.05.00 ", the start of every run folder's name.
bool has_run_folder_form(std::string_view name) {
  // Here 'd' stands for any digit and other characters for themselves; the name must go on after
  // the form, so a bare date and time does not match.
  static constexpr std::string_view form = "dddd-dd-dd dd.dd.dd ";
  if (name.size() <= form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != form[i]) return false;
  return true;
}

// Throws when the file cannot be opened, which finish_from_result reports as an unknown outcome.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "reading " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// For "Gear.3mf" and plate 2 the arguments after the program are --slice 2 --export-3mf
// Gear.gcode.3mf and the project's path.
std::vector<std::string> build_command(const std::string& exe, const fs::path& project_path, int plate,
                                       const std::string& out_name) {
  return {exe, "--slice", std::to_string(plate), "--export-3mf", out_name, project_path.string()};
}

void prune_runs(const fs::path& project_path, int keep) {
  const fs::path sliced = project_path.parent_path() / "sliced";
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sliced, error)) {
    std::error_code ignored;
    // Only folders named like a run are candidates; whatever else lies in "sliced" is left alone.
    if (entry.is_directory(ignored) && has_run_folder_form(entry.path().filename().string()))
      names.push_back(entry.path().filename().string());
  }
  if (error) return;
  // Sorting through reverse iterators puts the largest name first, and since names start with year
  // to second, that is the newest run.
  std::sort(names.rbegin(), names.rend());
  // With keep 2 and five runs, indexes 2 to 4 go. A negative keep counts as 0; converted directly
  // it would become a huge index and nothing would be removed.
  for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < names.size(); ++i) {
    std::error_code ignored;
    fs::remove_all(sliced / names[i], ignored);
  }
}

std::shared_ptr<SliceJob> SliceJob::start(std::string exe, fs::path project_path, int plate, FinishCallback on_finish,
                                          std::chrono::seconds time_limit) {
  std::shared_ptr<SliceJob> job(
      new SliceJob(std::move(exe), std::move(project_path), plate, std::move(on_finish), time_limit));
  // launch() needs a shared_ptr that already owns the job, because weak_from_this() and
  // shared_from_this() do not work inside the constructor.
  job->launch();
  return job;
}

SliceJob::SliceJob(std::string exe, fs::path project_path, int plate, FinishCallback on_finish,
                   std::chrono::seconds time_limit)
    : exe_(std::move(exe)),
      project_path_(std::move(project_path)),
      plate_(plate),
      on_finish_(std::move(on_finish)),
      time_limit_(time_limit),
      started_(std::chrono::steady_clock::now()) {
  const std::string stem = project_path_.stem().string();
  out_name_ = stem + ".gcode.3mf";
  // The folder's name is only decided here; the thread makes it. Two slices started within the
  // same second each get a folder of their own.
  const fs::path sliced = project_path_.parent_path() / "sliced";
  // A project "Gear.3mf" gives "2025-03-07 09.05.00 Gear", then "2025-03-07 09.05.00 Gear (2)"
  // when that is taken.
  const std::string base = platform::format_local_time("%Y-%m-%d %H.%M.%S") + " " + stem;
  out_dir_ = sliced / base;
  std::error_code error;
  for (int counter = 2; fs::exists(out_dir_, error); ++counter)
    out_dir_ = sliced / (base + " (" + std::to_string(counter) + ")");
}

SliceJob::~SliceJob() = default;

void SliceJob::launch() {
  // The list gets a weak reference, so it does not keep an ended job alive. The bare this is valid
  // in the callback because the list holds the owner during the call.
  join_running_engines(weak_from_this(), [this] {
    if (status() == Status::running) cancel();
  });
  // The thread holds the job until it ends; the program never waits for it at exit.
  std::thread([job = shared_from_this()] {
    platform::name_this_thread("tolvane-slice");
    job->run();
  }).detach();
}

void SliceJob::run() {
  int exit_code = -1;
  try {
    fs::path folder = out_dir();
    fs::create_directories(folder.parent_path());
    // A folder that appeared meanwhile is not ours to reuse.
    const std::string base = folder.filename().string();
    // create_directory returns false when the folder exists, so testing and making are one step
    // and two jobs cannot both take a name. Other failures throw and end the job as failed.
    for (int counter = 2; !fs::create_directory(folder); ++counter)
      folder = folder.parent_path() / (base + " (" + std::to_string(counter) + ")");
    {
      std::lock_guard lock(mutex_);
      out_dir_ = folder;
    }
    const std::vector<std::string> command = build_command();
    const fs::path log = folder / CLI_LOG_NAME;
    {
      std::ofstream out(log, std::ios::binary);
      std::string line;
      for (const std::string& argument : command) line += (line.empty() ? "" : " ") + argument;
      out << line << "\r\n\r\n";
      // Flushing before the engine starts puts the command in the log ahead of the engine's
      // output, and turns a failed write into an error here.
      if (!out.flush()) throw std::system_error(errno, std::generic_category(), "writing " + log.string());
    }
    platform::ProcessOptions options;
    options.arguments = command;
    // The output name in the command is relative, so this is what makes the engine write into the
    // run folder.
    options.working_folder = folder;
    options.output = platform::ProcessOptions::Output::file;
    options.output_file = log;
    options.time_limit = time_limit_;
    platform::ChildProcess* engine = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Checked and started under one lock: a cancel() either comes first and no engine starts, or
      // comes after and finds engine_ to kill.
      if (!cancelled_) {
        engine_ = platform::ChildProcess::start(options);
        engine = engine_.get();
      }
    }
    if (!engine) {
      finish(Status::cancelled, {.problem = "Cancelled before the slicer finished."});
      return;
    }
    // Waiting without the lock keeps status() and cancel() usable meanwhile. The bare pointer
    // stays valid because only finish() resets engine_, and that runs on this thread.
    platform::ProcessResult result = engine->wait();
    exit_code = result.exit_code;
    bool cancelled;
    {
      std::lock_guard lock(mutex_);
      cancelled = cancelled_;
    }
    if (result.timed_out) {
      finish(Status::timeout, {.problem = "The slicer did not finish within " + std::to_string(time_limit_.count() / 60) +
                                          " minutes and was stopped."});
      return;
    }
    // Settled before the result is judged, since a killed engine leaves no outcome worth reading.
    if (cancelled) {
      finish(Status::cancelled, {.problem = "Cancelled before the slicer finished."});
      return;
    }
  } catch (const std::exception& error) {
    std::string reason = error.what();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) reason = system->code().message();
    finish(Status::failed, {.problem = "The slicer engine could not be started (" + reason +
                                       "). Check the slicer path on the Settings page."});
    return;
  }
  // This stands outside the try block, so an override must report failure through the pair it
  // returns; an exception leaving the thread would end the program.
  auto [status, report] = finish_from_result(exit_code);
  finish(status, std::move(report));
}

std::vector<std::string> SliceJob::build_command() const {
  return slicing::build_command(exe_, project_path_, plate_, out_name());
}

// The exit code is ignored: the result file decides, and success also needs the printable file on
// disk.
std::pair<SliceJob::Status, SliceReport> SliceJob::finish_from_result(int) {
  const fs::path folder = out_dir();
  SliceReport report;
  try {
    report = parse_result(read_text(folder / RESULT_NAME));
  } catch (const std::exception&) {
    return {Status::failed, {.problem = "The slicer engine ended without writing its result file, so the outcome is "
                                        "unknown. Its captured output is in " + folder.string() + "."}};
  }
  report.out_dir = folder.string();
  if (report.ok && !output_file()) {
    report.ok = false;
    report.error_string = "The engine reported success but the printable file is missing from the output folder.";
  }
  return {report.ok ? Status::done : Status::failed, std::move(report)};
}

// Publishes the outcome under one lock, so whoever sees the final status also finds its report and
// the frozen time. Pruning and the callback follow without the lock.
void SliceJob::finish(Status status, SliceReport report) {
  {
    std::lock_guard lock(mutex_);
    frozen_elapsed_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
    report_ = std::move(report);
    status_ = status;
    engine_.reset();
  }
  prune_runs(project_path_);
  // The callback may call status() or report(), which take the mutex themselves; wait() would not
  // succeed from inside it, as thread_ended_ is set only afterwards.
  if (on_finish_) {
    try {
      on_finish_(*this);
    } catch (...) {
      // A failing callback must not end the program from this thread.
    }
  }
  std::lock_guard lock(mutex_);
  thread_ended_ = true;
  ended_.notify_all();
}

SliceJob::Status SliceJob::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string SliceJob::status_name() const {
  switch (status()) {
    case Status::running: return "running";
    case Status::done: return "done";
    case Status::failed: return "failed";
    case Status::cancelled: return "cancelled";
    case Status::timeout: return "timeout";
  }
  return "failed";
}

SliceReport SliceJob::report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

// Counts from the job's construction and stands still once finish() has stored the final value.
long long SliceJob::elapsed() const {
  std::lock_guard lock(mutex_);
  if (frozen_elapsed_) return *frozen_elapsed_;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
}

fs::path SliceJob::out_dir() const {
  std::lock_guard lock(mutex_);
  return out_dir_;
}

std::string SliceJob::out_name() const {
  std::lock_guard lock(mutex_);
  return out_name_;
}

void SliceJob::set_out_name(std::string name) {
  std::lock_guard lock(mutex_);
  out_name_ = std::move(name);
}

// Looks at the disk on every call, so a file that was removed later gives nothing.
std::optional<fs::path> SliceJob::output_file() const {
  fs::path file = out_dir() / out_name();
  std::error_code error;
  if (fs::is_regular_file(file, error)) return file;
  return std::nullopt;
}

std::string SliceJob::describe() const {
  const long long e = elapsed();
  switch (status()) {
    case Status::running: return "Slicing... " + std::to_string(e) + (e == 1 ? " second" : " seconds") + " elapsed.";
    case Status::done: return "Slicing finished after " + std::to_string(e) + " seconds.";
    case Status::cancelled: return "Slicing was cancelled.";
    case Status::timeout:
      return "Slicing gave up after " + std::to_string(time_limit_.count() / 60) +
             " minutes - something is wrong; see the report.";
    case Status::failed: {
      SliceReport now = report();
      // The engine's own sentence goes before Tolvane's. The reference points into the local copy
      // now, which must outlive it.
      const std::string& problem = !now.error_string.empty() ? now.error_string : now.problem;
      return "Slicing failed: " + (problem.empty() ? std::string("unknown problem") : problem);
    }
  }
  return "";
}

// Only asks for the stop: the status stays running until the job's thread reaches finish(). Before
// the engine starts the flag alone is enough; after the end engine_ is empty and nothing is
// killed.
void SliceJob::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (engine_) engine_->kill();
}

// Returns true once the callback has returned too, and false when the time runs out first. The
// condition is tested before sleeping, so a job that has already ended returns at once.
bool SliceJob::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return thread_ended_; });
}

}  // namespace tolvane::slicing
