/*
 * Thin wrappers over the POSIX socket calls, working on a descriptor the caller owns. Receiving
 * and sending set no time limit themselves, so a caller first waits for readiness and then moves
 * bytes. Calls interrupted by a signal are repeated here.
 */
#include "platform/socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvane::platform {
namespace {

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  // Stays empty, with port 0, for an address that is neither IPv4 nor IPv6.
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

bool wait_for_socket(int socket, SocketWait what, std::chrono::milliseconds timeout) {
  pollfd entry{socket, static_cast<short>(what == SocketWait::read ? POLLIN : POLLOUT), 0};
  // poll takes a negative timeout as "wait forever", so -5 becomes 0 and only checks.
  const int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
  for (;;) {
    int ready = ::poll(&entry, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or socket error also counts as ready; the following receive or send then reports
    // it.
    return ready > 0;
  }
}

long receive_from_socket(int socket, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::recv(socket, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

long send_on_socket(int socket, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns the signal for a vanished peer into a -1 result. Fewer bytes than `size`
    // may go out, so the caller must send the rest.
    ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

void socket_peer(int socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void socket_local(int socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

// The descriptor stays open and still needs close_socket.
void stop_sending_on_socket(int socket) { ::shutdown(socket, SHUT_WR); }

void close_socket(int socket) { ::close(socket); }

}  // namespace tolvane::platform
