// A connected TCP socket's reads and writes, for the server's own connection handling: each call
// waits at most the time it is given, and a peer that has gone never raises a signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tolvane::platform {

enum class SocketWait { read, write };

// Whether the socket became ready for `what` within `timeout` (0 checks without waiting).
bool wait_for_socket(int socket, SocketWait what, std::chrono::milliseconds timeout);

// What recv and send return: the bytes moved, 0 at the end of the stream, -1 on an error.
long receive_from_socket(int socket, char* buffer, std::size_t size);
long send_on_socket(int socket, const char* data, std::size_t size);

// The peer's or the socket's own address as text ("127.0.0.1") and port; empty and 0 when unknown.
void socket_peer(int socket, std::string& ip, int& port);
void socket_local(int socket, std::string& ip, int& port);

// Ends the sending side, so the peer reads the end of the answer, while reads go on.
void stop_sending_on_socket(int socket);
void close_socket(int socket);

}  // namespace tolvane::platform
