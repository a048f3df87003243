#include "slicing/build_job.hpp"

#include <system_error>
#include <thread>

#include "platform/thread_name.hpp"
#include "project_error.hpp"
#include "slicing/running_engines.hpp"
#include "slicing/slice_report.hpp"

namespace tolvane::slicing {
namespace {

namespace fs = std::filesystem;

// The job whose build runs on this thread, or null.
thread_local BuildJob* current_job = nullptr;

// Makes `job` this thread's job for as long as it lives.
class CurrentJob {
 public:
  explicit CurrentJob(BuildJob* job) { current_job = job; }
  ~CurrentJob() { current_job = nullptr; }
  CurrentJob(const CurrentJob&) = delete;
  CurrentJob& operator=(const CurrentJob&) = delete;
};

long long seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

EngineTimedOut::EngineTimedOut(std::chrono::milliseconds time_limit, std::string output)
    : std::runtime_error("the engine ran past its time limit and was stopped"),
      time_limit_(time_limit),
      output_(std::move(output)) {}

std::shared_ptr<BuildJob> BuildJob::start(BuildStep build, fs::path target, std::string model_name) {
  std::shared_ptr<BuildJob> job(new BuildJob(std::move(build), std::move(target), std::move(model_name)));
  join_running_engines(job->weak_from_this(), [raw = job.get()] {
    if (raw->status() == Status::running) raw->cancel();
  });
  std::thread([job] {
    platform::name_this_thread("tolvane-build");
    job->run();
  }).detach();
  return job;
}

BuildJob::BuildJob(BuildStep build, fs::path target, std::string model_name)
    : build_(std::move(build)),
      model_name_(std::move(model_name)),
      started_(std::chrono::steady_clock::now()),
      target_(std::move(target)) {}

BuildJob::~BuildJob() = default;

void BuildJob::run() {
  try {
    Status status = Status::failed;
    std::vector<std::string> notes;
    std::string error;
    {
      CurrentJob current(this);
      try {
        notes = build_();
        status = Status::done;
      } catch (const BuildCancelled&) {
        status = Status::cancelled;
      } catch (const ProjectError& failure) {
        error = failure.what();
      } catch (const std::exception& failure) {
        error = "An unexpected error stopped the build (" + std::string(failure.what()) + ").";
      } catch (...) {
        error = "An unexpected error stopped the build (an unknown exception).";
      }
    }
    // A cancel wins over whatever the step did, even over its success: the user asked for nothing
    // to be kept.
    if (cancelled()) status = Status::cancelled;
    if (status != Status::done) {
      // Only a project this build made goes, never a file that stood at the target name before.
      fs::path made;
      {
        std::lock_guard lock(mutex_);
        if (made_target_) made = target_;
      }
      std::error_code ignored;
      if (!made.empty() && fs::is_regular_file(fs::symlink_status(made, ignored))) fs::remove(made, ignored);
      notes.clear();
    }
    finish(status, std::move(notes), std::move(error));
  } catch (...) {
    // Out of memory while ending: the job still ends, and nothing leaves the thread.
    try {
      finish(Status::failed, {}, "An unexpected error stopped the build (out of memory).");
    } catch (...) {
    }
  }
}

void BuildJob::finish(Status status, std::vector<std::string> notes, std::string error) {
  std::lock_guard lock(mutex_);
  if (status_ != Status::running) return;
  frozen_elapsed_ = seconds_since(started_);
  notes_ = std::move(notes);
  error_ = std::move(error);
  status_ = status;
  thread_ended_ = true;
  ended_.notify_all();
}

fs::path BuildJob::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

BuildJob::Status BuildJob::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string BuildJob::status_name() const {
  switch (status()) {
    case Status::running: return "running";
    case Status::done: return "done";
    case Status::failed: return "failed";
    case Status::cancelled: return "cancelled";
  }
  return "failed";
}

std::string BuildJob::stage() const {
  std::lock_guard lock(mutex_);
  return stage_;
}

std::vector<std::string> BuildJob::notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

std::string BuildJob::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool BuildJob::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

long long BuildJob::elapsed() const {
  std::lock_guard lock(mutex_);
  return frozen_elapsed_ ? *frozen_elapsed_ : seconds_since(started_);
}

std::string BuildJob::describe() const {
  std::lock_guard lock(mutex_);
  const long long seconds = frozen_elapsed_ ? *frozen_elapsed_ : seconds_since(started_);
  const std::string duration = friendly_duration(static_cast<double>(seconds));
  switch (status_) {
    case Status::running: return stage_ + " " + duration + " so far.";
    case Status::done: return "Built " + target_.filename().string() + " in " + duration + ".";
    case Status::cancelled: return "Building was cancelled.";
    case Status::failed: return "Building failed: " + error_;
  }
  return "";
}

void BuildJob::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // The engine cannot go away meanwhile: run() detaches it under this lock before it is reaped.
  if (engine_) engine_->kill();
}

bool BuildJob::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return thread_ended_; });
}

bool BuildJob::attach(platform::ChildProcess* engine) {
  std::lock_guard lock(mutex_);
  engine_ = engine;
  if (engine_ && cancelled_) engine_->kill();
  return cancelled_;
}

void stage(std::string text) {
  if (BuildJob* job = current_job) {
    std::lock_guard lock(job->mutex_);
    job->stage_ = std::move(text);
  }
}

bool cancel_requested() {
  BuildJob* job = current_job;
  return job && job->cancelled();
}

void retarget(const fs::path& path) {
  if (BuildJob* job = current_job) {
    std::lock_guard lock(job->mutex_);
    job->target_ = path;
    job->made_target_ = true;
  }
}

// The engine of run() attached to the thread's job while it runs, and detached however run() ends,
// before the process object goes.
class EngineAttachment {
 public:
  EngineAttachment(BuildJob* job, platform::ChildProcess* engine) : job_(job) {
    // A job cancelled before the engine started kills it here, at once.
    if (job_) job_->attach(engine);
  }
  ~EngineAttachment() { detach(); }
  EngineAttachment(const EngineAttachment&) = delete;
  EngineAttachment& operator=(const EngineAttachment&) = delete;
  // Whether the job was cancelled by the time the engine was detached.
  bool detach() {
    if (job_) cancelled_ = job_->attach(nullptr);
    job_ = nullptr;
    return cancelled_;
  }

 private:
  BuildJob* job_;
  bool cancelled_ = false;
};

EngineRun run(platform::ProcessOptions options, std::chrono::milliseconds time_limit) {
  options.time_limit = time_limit;
  EngineRun outcome{options.arguments, -1, {}};
  std::unique_ptr<platform::ChildProcess> engine = platform::ChildProcess::start(options);
  EngineAttachment attachment(current_job, engine.get());
  platform::ProcessResult result = engine->wait();
  if (attachment.detach()) throw BuildCancelled("Cancelled while the engine was building.");
  if (result.timed_out) throw EngineTimedOut(time_limit, std::move(result.output));
  outcome.exit_code = result.exit_code;
  outcome.output = std::move(result.output);
  return outcome;
}

}  // namespace tolvane::slicing
