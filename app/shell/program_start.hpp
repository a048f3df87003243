// The program's entry: the server on a free port of 127.0.0.1, and what opens it.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "web/http_server.hpp"

namespace tolvane::shell {

inline constexpr std::array<int, 4> PREFERRED_PORTS = {8462, 8463, 8464, 8465};

class NoFreePort : public std::runtime_error {
 public:
  NoFreePort() : std::runtime_error("Tolvane could not find a free port. Is it already running?") {}
};

// The first of `ports` on which nothing accepts a connection at 127.0.0.1; throws NoFreePort.
int pick_port(std::span<const int> ports);

// A server whose loop runs on the thread "tolvane-server".
class RunningServer {
 public:
  explicit RunningServer(std::unique_ptr<web::HttpServer> server);
  ~RunningServer();
  web::HttpServer& server() { return *server_; }
  // Shuts the loop down, closes the socket and waits for the loop's thread. Idempotent.
  void stop();

 private:
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
};

std::unique_ptr<RunningServer> start_server(int port);
void stop_server(RunningServer& server);

// The server alone on exactly `port`; prints the address to open and serves until the process
// is ended from outside. Throws when the port cannot be bound.
void serve_only(int port);

// Without "--serve": the server on the first free preferred port, its address printed, until the
// program is asked to end. Returns the exit code.
int run();

// The program entry; `arguments` without the program name. Returns the exit code.
int main(const std::vector<std::string>& arguments);

}  // namespace tolvane::shell
