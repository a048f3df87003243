#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/thread_name.hpp"

namespace tolvane::platform {

void end_cleanly_on_signals(std::function<void()> before_exit) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Threads started after this inherit the mask, so the signals wait for the thread below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, before_exit = std::move(before_exit)] {
    name_this_thread("tolvane-signals");
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    if (before_exit) before_exit();
    std::fflush(nullptr);
    std::_Exit(128 + received);
  }).detach();
}

}  // namespace tolvane::platform
