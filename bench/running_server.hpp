// The real server on a free loopback port, serving on a thread of its own until destroyed: what
// the load benchmarks measure against.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "web/http_server.hpp"

namespace tolvane::bench {

class RunningServer {
 public:
  explicit RunningServer(web::ServerContext context) : server_(std::move(context)), thread_([this] { server_.serve_forever(); }) {}
  ~RunningServer() {
    server_.shutdown();
    thread_.join();
  }
  int port() const { return server_.port(); }
  const std::string& access_key() const { return server_.context().access_key.value(); }

 private:
  web::HttpServer server_;
  std::thread thread_;
};

}  // namespace tolvane::bench
