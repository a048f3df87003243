#include "shell/program_start.hpp"

#include <charconv>
#include <cstdio>

#include "platform/process_signals.hpp"
#include "platform/tcp_probe.hpp"
#include "shell/diagnostics_log.hpp"
#include "shell/version.hpp"

namespace tolvane::shell {
namespace {

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void announce_address(const web::HttpServer& server) {
  say("Tolvane " + std::string(VERSION) + " is serving on 127.0.0.1 port " + std::to_string(server.port()) + ".");
  say("Open this address in your web browser: " + server.context().access_key.first_address(server.port()));
}

std::optional<int> parse_port(const std::string& text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

int pick_port(std::span<const int> ports) {
  for (int port : ports)
    if (!platform::something_listens_on(port)) return port;
  throw NoFreePort();
}

RunningServer::RunningServer(std::unique_ptr<web::HttpServer> server) : server_(std::move(server)) {
  thread_ = std::thread([this] {
    platform::name_this_thread("tolvane-server");
    server_->serve_forever();
  });
}

RunningServer::~RunningServer() { stop(); }

void RunningServer::stop() {
  server_->shutdown();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<RunningServer> start_server(int port) {
  return std::make_unique<RunningServer>(web::make_server(port));
}

void stop_server(RunningServer& server) { server.stop(); }

void serve_only(int port) {
  auto server = web::make_server(port);
  diagnostics::log("Tolvane " + std::string(VERSION) + " serving without a window on port " + std::to_string(port));
  announce_address(*server);
  server->serve_forever();
}

int run() {
  platform::hold_end_requests();
  int port;
  try {
    port = pick_port(PREFERRED_PORTS);
  } catch (const NoFreePort& none) {
    say(none.what());
    return 1;
  }
  auto running = start_server(port);
  diagnostics::log("Tolvane " + std::string(VERSION) + " serving without a window on port " + std::to_string(port));
  announce_address(running->server());
  say("Press Ctrl+C to stop Tolvane.");
  platform::wait_for_end_request();
  stop_server(*running);
  diagnostics::log("Tolvane stopped; server stopped");
  return 0;
}

int main(const std::vector<std::string>& arguments) {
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
      diagnostics::log_exception("starting the server on port " + std::to_string(*port), failure);
      std::fputs(("Tolvane could not start: " + std::string(failure.what()) + "\n").c_str(), stderr);
      return 1;
    }
    return 0;
  }
  try {
    return run();
  } catch (const std::exception& failure) {
    diagnostics::log_exception("starting the app window", failure);
    std::fputs(("Tolvane could not start.\n\n" + std::string(failure.what()) +
                "\n\nThe details are in the diagnostics log:\n" + diagnostics::log_path().string() + "\n")
                   .c_str(),
               stderr);
    return 1;
  }
}

}  // namespace tolvane::shell
