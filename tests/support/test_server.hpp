// A real server on a free loopback port for one test, and a raw HTTP client that sends exactly the
// bytes a test writes (so a test controls every header, or leaves one out).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_folder.hpp"
#include "web/effects.hpp"
#include "web/http_server.hpp"

namespace tolvane::testing {

class TestServer;

struct RawResponse {
  int status = 0;
  std::string status_line;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;
  // The server that answered, when a TestServer sent the request: redirect_of reads the status
  // message a redirect keeps there.
  const TestServer* from = nullptr;

  std::optional<std::string> header(const std::string& lower_case_name) const;
};

// Where a 303 answer leads: the path, the query and the status message kept for that page (left in
// its slot, so the page still shows it). Fails the calling test when the answer is not a 303.
struct Redirect {
  std::string path;
  std::string query;
  std::string msg;
};
Redirect redirect_of(const RawResponse& answer);

// Sends `raw` to 127.0.0.1:`port`, reads until the server closes, parses the answer.
RawResponse send_raw(int port, const std::string& raw);
// A socket connected to 127.0.0.1:`port`, for requests sent a piece at a time; the caller closes it.
int connect_to(int port);
// An answer read whole from a socket: status line, headers (names in lower case) and body.
RawResponse parse_response(std::string raw);

class TestServer {
 public:
  // The server with `routes`, a static folder holding "style.css" and "app.js", and a fresh state.
  // `effects` replaces the clock and the browser (by default a browser is never opened).
  // `limits` are the connection limits (connection_limits.hpp).
  explicit TestServer(std::shared_ptr<const web::RouteTable> routes, web::Effects effects = quiet_effects(),
                      web::ConnectionLimits limits = {});

  // The system clock, and an address to open in the browser only logged.
  static web::Effects quiet_effects();
  ~TestServer();

  int port() const { return server_->port(); }
  web::State& state() { return *context_state_; }
  const web::State& state() const { return *context_state_; }
  const std::filesystem::path& static_dir() const { return static_dir_.path(); }
  const std::string& access_key() const { return server_->context().access_key.value(); }

  // "Host: 127.0.0.1:{port}" and the access cookie, each ending in CRLF.
  std::string host_header() const;
  std::string cookie_header() const;
  // A GET of `target` from the program's own window: right Host, access cookie.
  RawResponse get(const std::string& target, const std::string& extra_headers = "");
  // A POST of the urlencoded `body` from one of the program's own pages.
  RawResponse post(const std::string& target, const std::string& body, const std::string& extra_headers = "");

 private:
  TempFolder static_dir_;
  std::shared_ptr<web::State> context_state_;
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
};

}  // namespace tolvane::testing
