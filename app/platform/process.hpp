// Starting other programs: helper programs Tolvane waits for (slicer engines, checks), and
// programs the user is meant to see (the slicer's window, a file manager, the browser).
//
// A program is always started from an argument list, never from a shell command text, so nothing
// in a file name can change what runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::platform {

// The program could not be started at all (not found, not executable, out of resources).
class ProcessStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessOptions {
  // The program and its arguments. A program name without "/" is looked up on PATH.
  std::vector<std::string> arguments;
  // The folder the program starts in; empty keeps Tolvane's own.
  std::filesystem::path working_folder;
  enum class Output { discard, capture, file };
  // Where standard output and standard error go: nowhere, into ProcessResult::output, or appended
  // to `output_file`. Standard input is always empty.
  Output output = Output::discard;
  std::filesystem::path output_file;
  // A captured output keeps only its last this many bytes: an engine that writes without end
  // cannot fill the memory, and what tells how it ended comes last.
  std::size_t capture_limit = 64 * 1024;
  // After this long the program and everything it started in its process group is killed.
  std::optional<std::chrono::milliseconds> time_limit;
  // Extra variables for the program's environment ("NAME", "value"), on top of Tolvane's own.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessResult {
  // The exit code, or 128 + the signal number when a signal ended the program.
  int exit_code = -1;
  bool timed_out = false;
  // kill() was called.
  bool killed = false;
  // With Output::capture: standard output and error as they came, cut to their last
  // capture_limit bytes; `output_cut` says that the beginning was dropped.
  std::string output;
  bool output_cut = false;
};

// A helper program Tolvane waits for. It runs in a process group of its own, with an empty
// standard input, and inherits no descriptor of Tolvane's but 0, 1 and 2 (no server socket leaks
// into a slicer). Safe to kill() from another thread while one thread waits.
class ChildProcess {
 public:
  // Throws ProcessStartError when the program cannot be started.
  static std::unique_ptr<ChildProcess> start(const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the program to end (or the time limit to pass, which kills it), collecting its
  // output when asked. Call once.
  ProcessResult wait();
  // Kills the program and its process group now; nothing happens once it has ended.
  void kill();
  int pid() const { return pid_; }

 private:
  ChildProcess() = default;
  void kill_group_locked();

  int pid_ = -1;
  int output_fd_ = -1;  // read end of the capture pipe
  std::size_t capture_limit_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::mutex mutex_;
  bool reaped_ = false;
  bool killed_ = false;
};

// start() and wait() in one.
ProcessResult run_process(const ProcessOptions& options);

// What a helper program needs so that no console window opens for it. Windows needs a creation
// flag; here every helper already starts without one, so there is nothing to add.
struct HiddenStart {};
inline HiddenStart hidden() { return {}; }

// Starts a program the user is meant to see (the slicer, a file manager, the browser) and does
// not wait for it: it runs in a session of its own, and is reaped when it ends so that no zombie
// remains. Throws ProcessStartError when it cannot be started.
void start_visible_program(const std::vector<std::string>& arguments,
                           const std::filesystem::path& working_folder = {});

}  // namespace tolvane::platform
