#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tolvane::platform {
namespace {

// posix_spawn's attributes and file actions, released however start() leaves.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The child starts with every signal unblocked and at its default action, whatever Tolvane's own
// threads hold back (the program start holds back the end signals for sigwait).
void reset_signals(posix_spawnattr_t& attributes, short extra_flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string variable(*entry);
    bool replaced = false;
    for (const auto& [name, value] : extra) replaced = replaced || variable.rfind(name + "=", 0) == 0;
    if (!replaced) variables.push_back(std::move(variable));
  }
  for (const auto& [name, value] : extra) variables.push_back(name + "=" + value);
  return variables;
}

int spawn(const std::vector<std::string>& arguments, const std::filesystem::path& working_folder,
          const std::vector<std::pair<std::string, std::string>>& environment, SpawnSetup& setup) {
  if (arguments.empty()) throw ProcessStartError("no program was named");
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder.c_str());
  // Nothing Tolvane holds open (server sockets, project files) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  std::vector<std::string> argument_texts = arguments;
  std::vector<std::string> environment_texts = environment_with(environment);
  std::vector<char*> argv = c_strings(argument_texts);
  std::vector<char*> envp = c_strings(environment_texts);
  pid_t pid = -1;
  const std::string& program = arguments.front();
  int error = program.find('/') == std::string::npos
                  ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
                  : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (error != 0) throw ProcessStartError("could not start " + program + ": " + std::strerror(error));
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
  SpawnSetup setup;
  reset_signals(setup.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attributes, 0);  // a group of its own, so a kill reaches its children too
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);

  int pipe_fds[2] = {-1, -1};
  switch (options.output) {
    case ProcessOptions::Output::discard:
      posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
      break;
    case ProcessOptions::Output::file:
      posix_spawn_file_actions_addopen(&setup.actions, 1, options.output_file.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
      break;
    case ProcessOptions::Output::capture:
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw ProcessStartError("could not make a pipe for the program's output");
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2);
      break;
  }

  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  try {
    child->pid_ = spawn(options.arguments, options.working_folder, options.environment, setup);
  } catch (...) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]), ::close(pipe_fds[1]);
    throw;
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  child->output_fd_ = pipe_fds[0];
  child->capture_limit_ = options.capture_limit;
  if (options.time_limit) child->deadline_ = std::chrono::steady_clock::now() + *options.time_limit;
  return child;
}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard guard(mutex_);
    if (!reaped_) kill_group_locked();
  }
  if (!reaped_) ::waitpid(pid_, nullptr, 0);
  if (output_fd_ >= 0) ::close(output_fd_);
}

void ChildProcess::kill_group_locked() {
  // The group leader stays a zombie until wait() reaps it under this mutex, so its group id
  // cannot have been reused by another program.
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::kill() {
  std::lock_guard guard(mutex_);
  killed_ = true;
  kill_group_locked();
}

namespace {

// Appends what was read and keeps the last `limit` bytes; the front is dropped only once the text
// is twice the limit, so a long stream costs one move per `limit` bytes read.
void keep_tail(ProcessResult& result, const char* bytes, std::size_t size, std::size_t limit, bool final) {
  if (size > 0) result.output.append(bytes, size);
  if (result.output.size() > (final ? limit : 2 * limit)) {
    result.output.erase(0, result.output.size() - limit);
    result.output_cut = true;
  }
}

}  // namespace

ProcessResult ChildProcess::wait() {
  ProcessResult result;
  // A descriptor that becomes readable when the child ends, so one poll waits for output and exit.
  int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  bool exited = false;
  char buffer[65536];
  while (!exited) {
    int timeout_ms = -1;
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    if (exit_fd < 0) timeout_ms = timeout_ms < 0 ? 50 : std::min(timeout_ms, 50);  // no pidfd: poll the child
    pollfd watched[2] = {{exit_fd, POLLIN, 0}, {output_fd_, POLLIN, 0}};
    int ready = ::poll(watched, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (output_fd_ >= 0 && (watched[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
      if (n > 0) {
        keep_tail(result, buffer, static_cast<std::size_t>(n), capture_limit_, false);
      } else if (n == 0) {
        ::close(output_fd_);
        output_fd_ = -1;
      }
    }
    siginfo_t info{};
    exited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    if (!exited && deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      result.timed_out = true;
      std::lock_guard guard(mutex_);
      kill_group_locked();
      deadline_.reset();
    }
  }
  if (exit_fd >= 0) ::close(exit_fd);
  // Output still buffered in the pipe after the exit (children of the program may hold it open,
  // so read only what is there now).
  while (output_fd_ >= 0) {
    pollfd watched{output_fd_, POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) break;
    ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    keep_tail(result, buffer, static_cast<std::size_t>(n), capture_limit_, false);
  }
  keep_tail(result, nullptr, 0, capture_limit_, true);
  std::lock_guard guard(mutex_);
  // The program's own children may live on in its group; a kill or time limit ends them too.
  if (killed_ || result.timed_out) ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  result.exit_code = exit_code_of(status);
  result.killed = killed_;
  return result;
}

ProcessResult run_process(const ProcessOptions& options) { return ChildProcess::start(options)->wait(); }

void start_visible_program(const std::vector<std::string>& arguments, const std::filesystem::path& working_folder) {
  SpawnSetup setup;
  reset_signals(setup.attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = spawn(arguments, working_folder, {}, setup);
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace tolvane::platform
