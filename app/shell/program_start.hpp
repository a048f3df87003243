// The program's entry: the server on a free port of 127.0.0.1, the window on it, and the way out.
#pragma once

#include <array>
#include <functional>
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

// What program start needs of the desktop; the program passes the real window (window.hpp) and
// browser, the tests pass doubles.
struct Desktop {
  // Opens the window on the address and returns when it is closed; throws when none can be made.
  std::function<void(const std::string& url)> open_window;
  // A message with an OK button; blocks until it is pressed.
  std::function<void(const std::string& text, const std::string& title)> message_box;
  // Asks the system to open the address in the web browser.
  std::function<bool(const std::string& url)> open_browser;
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

// The server alone on exactly `port`; prints the address to open (with its access key) and
// serves until the process is ended from outside. Throws when the port cannot be bound.
void serve_only(int port);

// In place of the window: the browser on `url`, and a message box that keeps Tolvane running
// until OK is pressed. `reason` says why there is no window.
void browser_fallback(const std::string& url, const std::string& reason, const Desktop& desktop);

// Window mode: the server on the first free port of `ports`, the window on it until it is closed.
// Returns the exit code: 0, or 1 when no port was free.
int run(const Desktop& desktop, std::span<const int> ports = PREFERRED_PORTS);

// The program entry; `arguments` without the program name. Returns the exit code.
int main(const std::vector<std::string>& arguments, const Desktop& desktop,
         std::span<const int> ports = PREFERRED_PORTS);

}  // namespace tolvane::shell
