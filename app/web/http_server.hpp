// The local HTTP server: listens on 127.0.0.1 only, answers each connection on a thread of its
// own (so a POST never waits for a GET, nor a GET for a POST), one request per connection, every
// answer with Content-Length and "Connection: close".
//
// This is the one file that knows the HTTP library; everything above it speaks Request and
// Response (http_message.hpp) through Handler.
#pragma once

#include <memory>

#include "web/handler.hpp"

namespace tolvane::web {

class HttpServer {
 public:
  // Binds to 127.0.0.1 on `server.port` without serving yet; port 0 takes any free port (tests).
  // Throws std::runtime_error when the port cannot be bound.
  explicit HttpServer(ServerContext server);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Runs the accept loop on the calling thread until shutdown().
  void serve_forever();
  // Stops the accept loop, closes the listening socket and waits for the requests in flight.
  // Safe to call from any thread, more than once, and before serve_forever().
  void shutdown();

  int port() const { return server_.port; }
  const ServerContext& context() const { return server_; }

 private:
  struct Impl;
  ServerContext server_;
  std::unique_ptr<Impl> impl_;
};

// The server of this process on `port`: the process-wide state record, the program's routes, the
// static folder beside the program, and a fresh access key.
std::unique_ptr<HttpServer> make_server(int port);

// make_server(port) and its loop on the calling thread, until the process ends.
void serve(int port);

}  // namespace tolvane::web
