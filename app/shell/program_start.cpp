/*
 * Starts the program in one of two modes: main either serves a given port without a window or
 * calls run, which picks a port, starts the server on its own thread and opens the window. If the
 * window fails, browser_fallback holds the process with a message box instead. In window mode it
 * is thus a blocking desktop call that keeps the server up; once it returns, run stops the server
 * and gives back the exit code.
 */
#include "shell/program_start.hpp"

#include <charconv>
#include <cstdio>

#include "platform/local_ports.hpp"
#include "platform/stack_trace.hpp"
#include "platform/thread_name.hpp"
#include "shell/window.hpp"
#include "stores/diagnostics_log.hpp"
#include "version.hpp"

namespace tolvane::shell {
namespace {

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  // Standard output is buffered in full when it goes to a pipe or file, and serve_only blocks
  // right after its last message, so without the flush the address could stay unseen.
  std::fflush(stdout);
}

std::optional<int> parse_port(const std::string& text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses trailing text such as "8462x". "99999" parses but fails the range, while
  // empty text or a number too big for int sets the error.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// "WindowUnavailable: no display could be opened": the failure's own name without its namespace,
// then its message. Call inside the catch block.
std::string describe_current_failure(const std::exception& failure) {
  std::string type = platform::current_exception_type_name();
  if (std::size_t colons = type.rfind("::"); colons != std::string::npos) type.erase(0, colons + 2);
  return type + ": " + failure.what();
}

std::string plain_address(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace

int pick_port(std::span<const int> ports) {
  // The order of the list is the order of preference. Ports are only probed here, not held.
  for (int port : ports)
    if (!platform::something_listens_on(port)) return port;
  throw NoFreePort();
}

RunningServer::RunningServer(std::unique_ptr<web::HttpServer> server) : server_(std::move(server)) {
  // The thread uses this object through its pointer, so server_ must be set before it starts and
  // the object must stay at its address; start_server keeps it on the heap.
  thread_ = std::thread([this] {
    platform::name_this_thread("tolvane-server");
    server_->serve_forever();
  });
}

// Destroying a std::thread that is still joinable ends the program, so this also covers an
// exception that leaves run before its own stop.
RunningServer::~RunningServer() { stop(); }

void RunningServer::stop() {
  // The loop has to be told to end before the join, which would otherwise wait for good. A second
  // call, as when the destructor follows stop_server, finds nothing left to join.
  server_->shutdown();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<RunningServer> start_server(int port) {
  return std::make_unique<RunningServer>(web::make_server(port));
}

void stop_server(RunningServer& server) { server.stop(); }

void serve_only(int port) {
  auto server = web::make_server(port);
  stores::diagnostics::log("Tolvane " + std::string(VERSION) + " serving without a window on port " + std::to_string(port));
  say("Tolvane " + std::string(VERSION) + " is serving on 127.0.0.1 port " + std::to_string(port) + ".");
  say("Open this address in your web browser: " + server->context().access_key.first_address(port));
  server->serve_forever();
}

void browser_fallback(const std::string& url, const std::string& reason, const Desktop& desktop) {
  // The address opened carries the access key, which never goes into the log.
  std::string logged_url = url.substr(0, url.find('?'));
  stores::diagnostics::log("App window unavailable (" + reason + "); opened the browser on " + logged_url + " instead");
  // The result is not looked at; the message below gives the address for the case that no browser
  // opened.
  desktop.open_browser(url);
  // This must stay the last step: the box blocks, and when it returns run shuts the server down.
  desktop.message_box(
      "Tolvane could not open its own window on this computer, so it has opened in your web browser instead.\n\n"
      "If the browser did not open, go to " + url + "\n\n"
      "Keep this message open while you work. Press OK when you are finished with Tolvane to close it.\n\n"
      "Reason: " + reason,
      WINDOW_TITLE);
}

int run(const Desktop& desktop, std::span<const int> ports) {
  int port;
  try {
    port = pick_port(ports);
  } catch (const NoFreePort& none) {
    desktop.message_box(none.what(), WINDOW_TITLE);
    return 1;
  }
  // The server has to be running before the window opens, because the window loads its first page
  // from it.
  auto running = start_server(port);
  const std::string address = plain_address(port);
  const std::string first_address = running->server().context().access_key.first_address(port);
  stores::diagnostics::log("Tolvane " + std::string(VERSION) + " started as a window on " + address);
  try {
    desktop.open_window(first_address);
  } catch (const std::exception& failure) {
    browser_fallback(first_address, describe_current_failure(failure), desktop);
  }
  stop_server(*running);
  stores::diagnostics::log("Tolvane window closed; server stopped");
  return 0;
}

int main(const std::vector<std::string>& arguments, const Desktop& desktop, std::span<const int> ports) {
  // Only exactly two arguments select this mode; "--serve" without a port falls through to the
  // window.
  if (arguments.size() == 2 && arguments[0] == "--serve") {
    std::optional<int> port = parse_port(arguments[1]);
    if (!port) {
      std::fputs(("Tolvane: the port after --serve must be a number from 1 to 65535, not \"" + arguments[1] +
                  "\".\n").c_str(),
                 stderr);
      return 2;
    }
    try {
      serve_only(*port);
    } catch (const std::exception& failure) {
      stores::diagnostics::log_exception("starting the server on port " + std::to_string(*port), failure);
      std::fputs(("Tolvane could not start: " + std::string(failure.what()) + "\n").c_str(), stderr);
      return 1;
    }
    return 0;
  }
  try {
    return run(desktop, ports);
  } catch (const std::exception& failure) {
    // Logged before the message box, which blocks and points the user to the log.
    stores::diagnostics::log_exception("starting the app window", failure);
    desktop.message_box("Tolvane could not start.\n\n" + describe_current_failure(failure) +
                            "\n\nThe details are in the diagnostics log:\n" + stores::diagnostics::log_path().string(),
                        WINDOW_TITLE);
    return 1;
  }
}

}  // namespace tolvane::shell
