/*
 * Runs real programs, mostly small shell scripts, to check how child processes are started,
 * limited, killed, reaped and found by name. A ProcessOptions goes into run_process, which waits
 * for the end, or into ChildProcess::start, whose child is killed and waited for separately; both
 * ways end in a ProcessResult. What a script cannot return directly it writes into a TempFolder
 * for the test to read. Effects that arrive later are polled for with an upper bound, so a failure
 * ends the test instead of hanging it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/process_list.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// this turns false only after the process has been reaped.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Process, CapturesOutputExitCodeAndRunsInTheWorkingFolder) {
  testing::TempFolder folder;
  ProcessOptions options;
  // The read fails at once when standard input is at its end, so stdin-empty shows that the child
  // does not wait on the test's own input. The exit code 3 can be confused neither with success
  // nor with the common failure code 1.
  options.arguments = {"/bin/sh", "-c", "pwd; echo to-stderr >&2; read line || echo stdin-empty; exit 3"};
  options.working_folder = folder.path();
  options.output = ProcessOptions::Output::capture;
  ProcessResult result = run_process(options);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.timed_out);
  EXPECT_THAT(result.output, HasSubstr(folder.path().string() + "\n"));
  EXPECT_THAT(result.output, HasSubstr("to-stderr"));
  EXPECT_THAT(result.output, HasSubstr("stdin-empty"));
}

// An engine that writes without end fills no memory: the capture keeps its last bytes, where
// the reason it ended stands.
TEST(Process, ACaptureKeepsOnlyItsLastBytes) {
  ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo line $i of the engine talking; i=$((i+1)); done; "
                                        "echo the end >&2"};
  options.output = ProcessOptions::Output::capture;
  // The loop writes about 95,000 bytes, far past this limit. Of the 4096 kept, 8 are the last line
  // and the other 4088 hold 127 whole lines of 32 bytes and part of one more, so the cut may fall
  // inside a line.
  options.capture_limit = 4096;
  ProcessResult result = run_process(options);
  EXPECT_EQ(result.output.size(), 4096u);
  EXPECT_TRUE(result.output_cut);
  EXPECT_THAT(result.output, ::testing::EndsWith("line 2999 of the engine talking\nthe end\n"));

  // The same options are used again, so the limit still stands; 6 bytes stay below it and nothing
  // is marked as cut.
  options.arguments = {"/bin/sh", "-c", "echo short"};
  result = run_process(options);
  EXPECT_EQ(result.output, "short\n");
  EXPECT_FALSE(result.output_cut);
}

TEST(Process, OutputCanGoToAFile) {
  testing::TempFolder folder;
  ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", "echo one; echo two >&2"};
  options.output = ProcessOptions::Output::file;
  options.output_file = folder.path() / "cli-output.txt";
  EXPECT_EQ(run_process(options).exit_code, 0);
  // Both streams have to share one position in the file; with a position each, two would overwrite
  // one.
  EXPECT_EQ(testing::read_file(options.output_file), "one\ntwo\n");
}

TEST(Process, TimeLimitKillsTheProgramAndItsChildren) {
  testing::TempFolder folder;
  ProcessOptions options;
  // The child starts a grandchild, records its pid, and both would sleep for a minute.
  options.arguments = {"/bin/sh", "-c", "sleep 60 & echo $! > grandchild; wait"};
  options.working_folder = folder.path();
  // Must leave the shell enough time to write the grandchild's pid, which is read back below.
  options.time_limit = 300ms;
  ProcessResult result = run_process(options);
  EXPECT_TRUE(result.timed_out);
  // The shell's convention for death by a signal: 128 + 9 = 137.
  EXPECT_EQ(result.exit_code, 128 + SIGKILL);
  pid_t grandchild = std::stoi(testing::read_file(folder.path() / "grandchild"));
  // Killed grandchildren are reaped by init; give it a moment.
  for (int i = 0; i < 200 && process_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  // Killing the shell alone would leave the sleep running for its full minute.
  EXPECT_FALSE(process_alive(grandchild));
}

TEST(Process, KillFromAnotherThreadEndsAWait) {
  ProcessOptions options;
  options.arguments = {"/bin/sleep", "60"};
  auto child = ChildProcess::start(options);
  std::thread killer([&] {
    // Gives the main thread time to be inside wait() when the kill comes.
    std::this_thread::sleep_for(50ms);
    child->kill();
  });
  ProcessResult result = child->wait();
  // Joined before the checks, since a std::thread destroyed while joinable ends the whole program.
  killer.join();
  // The two flags tell a requested kill from an expired time limit.
  EXPECT_TRUE(result.killed);
  EXPECT_FALSE(result.timed_out);
  child->kill();  // after the end: nothing happens
}

TEST(Process, ChildInheritsNoDescriptorButTheStandardThree) {
  // A socket and a file left open without close-on-exec, as a library might leave them.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int file = ::open("/dev/null", O_RDONLY);
  ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", "ls /proc/$$/fd"};
  options.output = ProcessOptions::Output::capture;
  ProcessResult result = run_process(options);
  ::close(sockets[0]);
  ::close(sockets[1]);
  ::close(file);
  // Any descriptor passed on would add a line, such as 3.
  EXPECT_EQ(result.output, "0\n1\n2\n");
}

// Covers a missing path, a bare name not found on the search path and an empty argument list. All
// three throw instead of giving an exit code like the shell's 127.
TEST(Process, AProgramThatCannotStartIsReported) {
  ProcessOptions options;
  options.arguments = {"/nonexistent/bambu-studio"};
  EXPECT_THROW(run_process(options), ProcessStartError);
  options.arguments = {"no-such-program-anywhere-on-path"};
  EXPECT_THROW(run_process(options), ProcessStartError);
  options.arguments = {};
  EXPECT_THROW(run_process(options), ProcessStartError);
}

TEST(Process, VisibleProgramRunsInItsOwnSessionAndLeavesNoZombie) {
  testing::TempFolder folder;
  // Field 6 of /proc/<pid>/stat is the session id. The pid is written last, so once that file has
  // content the session file is complete.
  start_visible_program({"/bin/sh", "-c", "cut -d' ' -f6 /proc/$$/stat > session; echo $$ > pid"}, folder.path());
  auto pid_file = folder.path() / "pid";
  for (int i = 0; i < 500 && testing::read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(10ms);
  pid_t pid = std::stoi(testing::read_file(pid_file));
  EXPECT_EQ(std::stoi(testing::read_file(folder.path() / "session")), pid);  // it leads a session of its own
  // Once it has ended it is reaped: no zombie stays behind under Tolvane.
  bool gone = false;
  // A zombie would still answer process_alive, so this loop ends early only when the process was
  // reaped.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !process_alive(pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ProcessList, AProgramNamedLikeASlicerIsSeenWhileItRuns) {
  testing::TempFolder folder;
  std::filesystem::path program = folder.path() / "BambuStudio";
  // A copy of sleep under the slicer's name stands in for the slicer, so none needs to be
  // installed. The check before the start also needs that no real one is running.
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_FALSE(program_running("bambustudio.exe"));
  ProcessOptions options;
  options.arguments = {program.string(), "60"};
  auto child = ChildProcess::start(options);
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = program_running("bambustudio.exe");
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen);
  child->kill();
  // Reaps the child, so the last check does not meet a process that is still ending.
  child->wait();
  EXPECT_FALSE(program_running("BambuStudio.exe"));
}

// Backslashes separate folders on every system, and " (deleted)" is what Linux appends to the path
// of a running program whose file was removed. A name that is nothing but .exe stays, because
// stripping it would leave an empty name.
TEST(ProcessList, NamesCompareByFileNameWithoutCaseOrExe) {
  EXPECT_EQ(comparable_program_name("C:\\Program Files\\Bambu Studio\\Bambu-Studio.EXE"), "bambu-studio");
  EXPECT_EQ(comparable_program_name("/usr/bin/prusa-slicer"), "prusa-slicer");
  EXPECT_EQ(comparable_program_name("/opt/x/orca-slicer (deleted)"), "orca-slicer");
  EXPECT_EQ(comparable_program_name(".exe"), ".exe");
}

}  // namespace
}  // namespace tolvane::platform
