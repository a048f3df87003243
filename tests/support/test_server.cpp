/*
 * Runs a web::HttpServer on its own thread and talks to it over plain loopback sockets. get and
 * post build the request text and hand it to send_raw, which connects, sends, reads until the
 * connection ends and lets parse_response split the bytes. Both then store the server in the
 * answer's `from`, through which redirect_of looks up a status message in the server's state; such
 * an answer must not reach redirect_of after its server is gone.
 */
#include "support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "web/url_encoding.hpp"

namespace tolvane::testing {

std::optional<std::string> RawResponse::header(const std::string& lower_case_name) const {
  auto found = headers.find(lower_case_name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the test server");
  }
  return fd;
}

RawResponse send_raw(int port, const std::string& raw) {
  int fd = connect_to(port);
  std::size_t sent = 0;
  while (sent < raw.size()) {
    // Without MSG_NOSIGNAL, sending on a connection the server has already closed would raise
    // SIGPIPE and end the whole test process.
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  // Stops at 0, the server's close, or at an error; an answer cut short is still parsed as far as
  // it came.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return parse_response(std::move(answer));
}

RawResponse parse_response(std::string raw) {
  RawResponse response;
  response.raw = std::move(raw);
  std::size_t head_end = response.raw.find("\r\n\r\n");
  // With no blank line head_end is npos, so everything counts as head and the body stays empty.
  std::string head = response.raw.substr(0, head_end);
  response.body = head_end == std::string::npos ? "" : response.raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  response.status_line = head.substr(0, line_end);
  // "HTTP/1.1 " takes nine characters, so in "HTTP/1.1 303 See Other" the code is characters 9 to
  // 11; a shorter line leaves status 0.
  if (response.status_line.size() >= 12) response.status = std::stoi(response.status_line.substr(9, 3));
  while (line_end != std::string::npos) {
    std::size_t next = head.find("\r\n", line_end + 2);
    // line_end is the CRLF before this line. In "S\r\nA: 1\r\nB: 2" it is 1 and next is 7, which
    // gives the 4 characters from 3 on, "A: 1".
    std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.headers.emplace(name, value);
    }
    line_end = next;
  }
  return response;
}

Redirect redirect_of(const RawResponse& answer) {
  // A failed EXPECT does not stop the function: without a location header the path, query and
  // message all come back empty.
  EXPECT_EQ(answer.status, 303) << answer.raw.substr(0, 400);
  std::string location = answer.header("location").value_or("");
  std::size_t question = location.find('?');
  Redirect redirect{location.substr(0, question), "", ""};
  if (question != std::string::npos) {
    redirect.query = location.substr(question + 1);
    std::optional<std::string> id = web::FormData::parse(redirect.query).first("msg");
    // An answer straight from send_raw has no `from`, so its msg stays empty even when the query
    // names one.
    if (id && answer.from) redirect.msg = answer.from->state().messages.peek(*id).value_or("");
  }
  return redirect;
}

web::Effects TestServer::quiet_effects() {
  web::Effects effects = web::Effects::real();
  effects.open_url = [](const std::string&) {};
  effects.show_file = [](const std::string&) { return true; };
  return effects;
}

TestServer::TestServer(std::shared_ptr<const web::RouteTable> routes, web::Effects effects,
                       web::ConnectionLimits limits) {
  write_file(static_dir_.path() / "style.css", "body { color: black; }\n");
  write_file(static_dir_.path() / "app.js", "// page script\n");
  context_state_ = std::make_shared<web::State>();
  web::ServerContext context;
  // Port 0 makes the system pick a free port, so the headers must ask port() for the number.
  context.port = 0;
  context.static_dir = static_dir_.path();
  context.access_key = web::AccessKey::generate();
  // Shared with the server, so what a test changes through state() is what the requests see.
  context.state = context_state_;
  context.routes = std::move(routes);
  context.effects = std::move(effects);
  context.limits = limits;
  server_ = std::make_unique<web::HttpServer>(std::move(context));
  // Started last, because the thread uses server_ at once.
  thread_ = std::thread([this] { server_->serve_forever(); });
}

TestServer::~TestServer() {
  // The join waits for serve_forever to return, so the shutdown has to come first.
  server_->shutdown();
  thread_.join();
}

std::string TestServer::host_header() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }

std::string TestServer::cookie_header() const {
  return "Cookie: " + web::AccessKey::cookie_name(port()) + "=" + access_key() + "\r\n";
}

RawResponse TestServer::get(const std::string& target, const std::string& extra_headers) {
  // extra_headers must end in CRLF when not empty, since the CRLF after it forms the blank line
  // that closes the head.
  RawResponse answer =
      send_raw(port(), "GET " + target + " HTTP/1.1\r\n" + host_header() + cookie_header() + extra_headers + "\r\n");
  answer.from = this;
  return answer;
}

RawResponse TestServer::post(const std::string& target, const std::string& body, const std::string& extra_headers) {
  RawResponse answer = send_raw(port(), "POST " + target + " HTTP/1.1\r\n" + host_header() + cookie_header() +
                                            "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n" +
                                            "Content-Type: application/x-www-form-urlencoded\r\n" +
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
                                            "\r\n" + body);
  answer.from = this;
  return answer;
}

}  // namespace tolvane::testing
