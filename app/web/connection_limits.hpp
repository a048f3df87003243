// What one connection may hold of the server before its request has been read. Any program on
// the computer can connect to 127.0.0.1, with or without the access cookie: a client that sends
// its request head a byte every few seconds, or header lines without end, must cost a bounded
// time, memory and descriptor, and never keep an answer from anyone else.
#pragma once

#include <chrono>
#include <cstddef>

namespace tolvane::web {

struct ConnectionLimits {
  // From the connection's start to the end of its request head (a browser sends the head at once).
  std::chrono::milliseconds head_deadline{10'000};
  // The request line and every header line together.
  std::size_t max_head_bytes = 64 * 1024;
  // Connections held at once; the next is refused at once. The server lowers it to what the
  // process's open-file limit leaves room for.
  std::size_t max_connections = 4096;
};

}  // namespace tolvane::web
