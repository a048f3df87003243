/*
 * Blocked signals stay pending instead of ending the process, and sigwait then takes one from the
 * same set, so no signal handler is needed.
 */
#include "platform/process_signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace tolvane::platform {
namespace {

sigset_t end_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void hold_end_requests() {
  sigset_t signals = end_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_end_request() {
  sigset_t signals = end_signals();
  int received = 0;
  sigwait(&signals, &received);
}

// Linux accepts at most 15 characters plus the terminator.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace tolvane::platform
