// One new-project build: a project builder's step (project/project_builder.hpp) run on a thread of
// the job's own, with its progress sentence, a cancel that kills the slicer's engine, and an
// ending that keeps nothing half-made.
//
// The builder reaches its job through the thread it runs on: stage() sets the progress sentence,
// run() starts the engine so that a cancel can kill it, and retarget() says where the build put
// the project. Called on any other thread (an import source built for an open project) the three
// work the same, only without progress text and cancel.
//
// A job goes from running to exactly one of done, failed and cancelled, and never throws out of
// its thread. Once cancel() was called it ends cancelled, whatever the step did afterwards. Every
// ending but done deletes the project file, but only one the build said it made (retarget): a
// file that stood at the target's name before is never touched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tolvane::slicing {

// The engine went past its time limit and was killed. Not a ProjectError: each builder tells the
// user in its own words.
class EngineTimedOut : public std::runtime_error {
 public:
  EngineTimedOut(std::chrono::milliseconds time_limit, std::string output);
  std::chrono::milliseconds time_limit() const { return time_limit_; }
  // What the engine printed before it was killed, when it was captured.
  const std::string& output() const { return output_; }

 private:
  std::chrono::milliseconds time_limit_;
  std::string output_;
};

// How an engine run ended on its own.
struct EngineRun {
  std::vector<std::string> command;
  int exit_code = -1;
  // With ProcessOptions::Output::capture: standard output and error together (their last
  // ProcessOptions::capture_limit bytes).
  std::string output;
};

class BuildJob : public std::enable_shared_from_this<BuildJob> {
 public:
  enum class Status { running, done, failed, cancelled };
  // The build itself; answers the sentences to speak once it is done. Throws ProjectError in plain
  // words, or BuildCancelled.
  using BuildStep = std::function<std::vector<std::string>()>;

  // Makes the job and starts its thread at once. The thread holds the job until it ends, and the
  // program never waits for it at exit.
  static std::shared_ptr<BuildJob> start(BuildStep build, std::filesystem::path target, std::string model_name);
  ~BuildJob();
  BuildJob(const BuildJob&) = delete;
  BuildJob& operator=(const BuildJob&) = delete;

  // The project being built; where the build put it once it said so (retarget).
  std::filesystem::path target() const;
  // The model's file name.
  const std::string& model_name() const { return model_name_; }
  Status status() const;
  // "running", "done", "failed" or "cancelled".
  std::string status_name() const;
  // What the build is doing now; "Starting the slicer's engine." at first.
  std::string stage() const;
  // The builder's notes once done.
  std::vector<std::string> notes() const;
  // The failure in plain words once failed (or cancelled while failing); empty otherwise.
  std::string error() const;
  // cancel() was called.
  bool cancelled() const;
  // Whole seconds since the start, frozen when the job ends.
  long long elapsed() const;
  // The one-line sentence for the page: "{stage} {duration} so far.", "Built {file} in {duration}.",
  // "Building was cancelled." or "Building failed: {error}".
  std::string describe() const;

  // Marks the job cancelled and kills its engine when one runs (a failure to kill is ignored).
  // Safe from any thread, before, during or after the engine.
  void cancel();
  // Waits for the job's thread to end, at most `timeout`; true when it has.
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  BuildJob(BuildStep build, std::filesystem::path target, std::string model_name);
  void run();
  void finish(Status status, std::vector<std::string> notes, std::string error);

  // Makes `engine` the job's running engine (null: none); answers whether the job is cancelled.
  bool attach(platform::ChildProcess* engine);

  friend void stage(std::string text);
  friend void retarget(const std::filesystem::path& path);
  friend bool cancel_requested();
  friend class EngineAttachment;

  const BuildStep build_;
  const std::string model_name_;
  const std::chrono::steady_clock::time_point started_;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::filesystem::path target_;
  bool made_target_ = false;
  Status status_ = Status::running;
  std::string stage_ = "Starting the slicer's engine.";
  std::vector<std::string> notes_;
  std::string error_;
  bool cancelled_ = false;
  std::optional<long long> frozen_elapsed_;
  bool thread_ended_ = false;
  // The engine now running for the job, owned by run() on the job's thread; null between runs.
  platform::ChildProcess* engine_ = nullptr;
};

// Called on a build job's thread: sets that job's progress sentence. Anywhere else it does nothing.
void stage(std::string text);

// Called on a build job's thread: whether the job was cancelled, so that a builder can skip work
// whose result will not be kept. False anywhere else.
bool cancel_requested();

// Called on a build job's thread: the build has made its project at `path`, which becomes the
// job's target. Only a target recorded this way is deleted by a build that does not end done.
// Anywhere else it does nothing.
void retarget(const std::filesystem::path& path);

// Runs an engine for a builder: `options` names the command, its working folder, where its output
// goes and its environment; it never gets a console window, its standard input is empty, and its
// own time limit is replaced by `time_limit`. On a build job's thread the process is attached to
// the job while it runs, so a cancel kills it (and a job already cancelled kills it at once).
// Throws platform::ProcessStartError when the engine cannot be started, EngineTimedOut when it ran
// past `time_limit` (it is killed first), and BuildCancelled "Cancelled while the engine was
// building." when the job was cancelled meanwhile.
EngineRun run(platform::ProcessOptions options, std::chrono::milliseconds time_limit);

}  // namespace tolvane::slicing
