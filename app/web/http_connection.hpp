// One connection as the HTTP library serves it, under Tolvane's limits (connection_limits.hpp).
// The library reads a request through a Stream it is given; this one gives it a stream that
// refuses a request head that comes too slowly or grows too large, and turns away connections
// past the cap with an answer at once instead of a wait.
//
// Only http_server.cpp uses this; with it, the two files are all that know the library.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>

#include "web/connection_limits.hpp"

namespace tolvane::web {

class LimitedServer : public httplib::Server {
 public:
  explicit LimitedServer(ConnectionLimits limits) : limits_(limits) {}

 private:
  // The library calls this on a connection's own thread for every accepted socket.
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::atomic<std::size_t> connections_{0};
};

// Why the request head of the connection served on this thread could not be read, for the
// refusal the library answers with; none when it was read or nothing went wrong.
enum class HeadTrouble { none, too_large, too_slow };
HeadTrouble head_trouble_on_this_thread();

}  // namespace tolvane::web
