/*
 * Labels the calling thread through pthreads; Linux rejects names over 15 bytes.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

namespace tolvane::platform {

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace tolvane::platform
