#include "web/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/local_ports.hpp"
#include "platform/open_file_limit.hpp"
#include "stores/diagnostics_log.hpp"
#include "version.hpp"
#include "web/app_routes.hpp"
#include "web/error_pages.hpp"
#include "web/http_connection.hpp"
#include "web/page_protection.hpp"
#include "web/static_files.hpp"

namespace tolvane::web {
namespace {

// Counts the connections being answered, so that shutdown can wait for them.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;

  void finished() {
    std::lock_guard guard(mutex);
    if (--count == 0) idle.notify_all();
  }
};

// The library's task queue, made to start one thread per connection instead of a fixed pool: a
// long action must never make a poll wait for a free worker.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<InFlight> in_flight) : in_flight_(std::move(in_flight)) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard guard(in_flight_->mutex);
      ++in_flight_->count;
    }
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([in_flight = in_flight_, task] {
        (*task)();
        in_flight->finished();
      }).detach();
    } catch (const std::system_error&) {
      // Out of threads: answer on the accepting thread rather than drop the connection.
      (*task)();
      in_flight_->finished();
    }
  }

  void shutdown() override {
    std::unique_lock guard(in_flight_->mutex);
    in_flight_->idle.wait(guard, [&] { return in_flight_->count == 0; });
  }

 private:
  std::shared_ptr<InFlight> in_flight_;
};

Request to_request(const httplib::Request& from, BodyReader read_body) {
  Request request;
  request.method = from.method;
  request.target = from.target;
  for (const auto& [name, value] : from.headers) request.headers.add(name, value);
  request.read_body = std::move(read_body);
  return request;
}

// The body goes out through a sized content provider: the library then neither compresses it nor
// cuts it into ranges, and Content-Length is always the body's own length.
void fill_response(Response from, httplib::Response& to) {
  to.status = from.status;
  for (auto& [name, value] : from.headers) to.set_header(name, value);
  if (from.body.empty()) {
    if (!from.content_type.empty()) to.set_header("Content-Type", from.content_type);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(from.body));
  to.set_content_provider(body->size(), from.content_type,
                          [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                            return sink.write(body->data() + offset, length);
                          });
}

BodyReader no_body() {
  return [](std::size_t) { return std::optional<std::string>(std::string()); };
}

BodyReader body_from(const httplib::ContentReader& content) {
  return [&content](std::size_t limit) -> std::optional<std::string> {
    std::string body;
    bool too_large = false;
    bool read = content([&](const char* data, std::size_t length) {
      if (body.size() + length > limit) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (too_large) return std::nullopt;
    if (!read) throw ConnectionGone{};
    return body;
  };
}

// The connection cap leaves a quarter of the descriptors to the rest of the program (projects,
// backups, helper programs) however many connections are open.
ConnectionLimits within_open_file_limit(ConnectionLimits limits) {
  const std::size_t descriptors = platform::raise_open_file_limit();
  limits.max_connections = std::min(std::max<std::size_t>(descriptors / 4 * 3, 16), limits.max_connections);
  return limits;
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(const ConnectionLimits& limits) : library(within_open_file_limit(limits)) {}
  LimitedServer library;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{false};
  std::atomic<bool> loop_ended{false};
};

HttpServer::HttpServer(ServerContext server)
    : server_(std::move(server)), impl_(std::make_unique<Impl>(server_.limits)) {
  httplib::Server& library = impl_->library;
  library.new_task_queue = [in_flight = impl_->in_flight] { return new ThreadPerConnection(in_flight); };
  library.set_keep_alive_max_count(1);
  // The library listens with a queue of 5 and offers no setting for it (Debian's build is compiled
  // in); the socket is remembered here and its queue widened once it is bound.
  auto listening = std::make_shared<socket_t>(-1);
  library.set_socket_options([listening](socket_t socket) {
    platform::hold_port_exclusively(socket);
    *listening = socket;
  });

  auto answer = [this](const httplib::Request& from, httplib::Response& to, BodyReader body) {
    try {
      Request request = to_request(from, std::move(body));
      fill_response(Handler(server_, request).handle(), to);
    } catch (...) {
      // Never let an exception reach the library.
      to.status = 500;
    }
  };
  library.set_pre_routing_handler([answer](const httplib::Request& from, httplib::Response& to) {
    // Ranges are no part of this server's protocol; the request object is the library's own
    // non-const one, handed to us as const.
    const_cast<httplib::Request&>(from).ranges.clear();
    if (from.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    answer(from, to, no_body());
    return httplib::Server::HandlerResponse::Handled;
  });
  // What the library turns away before any handler runs (an address over 8 KB, headers too large,
  // a broken request line) would be a bare status the browser shows as its own error. Tolvane's own
  // answers carry its Server header and are left alone.
  const httplib::Server::HandlerWithResponse refuse_unread = [](const httplib::Request&, httplib::Response& to) {
    if (to.has_header("Server")) return httplib::Server::HandlerResponse::Unhandled;
    // The library says 400 for any head it could not read; the stream knows why.
    switch (head_trouble_on_this_thread()) {
      case HeadTrouble::too_large: to.status = 431; break;
      case HeadTrouble::too_slow: to.status = 408; break;
      case HeadTrouble::none: break;
    }
    stores::diagnostics::log_refusal("Refused a request before reading it (status " + std::to_string(to.status) + "): " +
                             request_refused_reason(to.status));
    to.set_header("Server", std::string("Tolvane/") + VERSION);
    for (const auto& [name, value] : PROTECTION_HEADERS) to.set_header(std::string(name), std::string(value));
    to.set_content(request_refused_page(to.status), "text/html; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  };
  library.set_error_handler(refuse_unread);
  // A POST reaches one of these two, depending on whether it announced a body; either way the
  // body is read only once the handler has passed the guard.
  const std::string any_path = R"([\s\S]*)";
  library.Post(any_path, [answer](const httplib::Request& from, httplib::Response& to,
                                  const httplib::ContentReader& content) { answer(from, to, body_from(content)); });
  library.Post(any_path, [answer](const httplib::Request& from, httplib::Response& to) { answer(from, to, no_body()); });

  if (server_.port == 0) {
    server_.port = library.bind_to_any_port("127.0.0.1");
    if (server_.port < 0) throw std::runtime_error("Tolvane could not listen on any port of 127.0.0.1");
  } else if (!library.bind_to_port("127.0.0.1", server_.port)) {
    throw std::runtime_error("Tolvane could not listen on 127.0.0.1 port " + std::to_string(server_.port));
  }
  if (*listening >= 0) platform::widen_listen_queue(*listening);
}

HttpServer::~HttpServer() { shutdown(); }

void HttpServer::serve_forever() {
  impl_->serving = true;
  if (!impl_->stopping) impl_->library.listen_after_bind();
  impl_->loop_ended = true;
}

void HttpServer::shutdown() {
  impl_->stopping = true;
  // The library only stops a loop that is already running: wait for a loop that is starting.
  while (impl_->serving && !impl_->loop_ended && !impl_->library.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->library.stop();
}

std::unique_ptr<HttpServer> make_server(int port) {
  ServerContext server;
  server.port = port;
  server.static_dir = default_static_dir();
  server.access_key = AccessKey::generate();
  server.state = process_state();
  server.routes = app_routes();
  return std::make_unique<HttpServer>(std::move(server));
}

void serve(int port) { make_server(port)->serve_forever(); }

}  // namespace tolvane::web
