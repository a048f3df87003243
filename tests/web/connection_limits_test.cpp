// What a client may hold of the server before its request is read: the request head has a
// deadline and a size cap, connections past the cap are turned away at once, and a post's length
// is read as the browser means it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/test_server.hpp"
#include "web/page_shell.hpp"
#include "web/route_table.hpp"

namespace tolvane::web {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using testing::TempAppData;
using testing::TestServer;

std::shared_ptr<RouteTable> routes() {
  auto table = std::make_shared<RouteTable>();
  table->get("/", [](Handler& h) { h.send_html(page("Home", "<h1>Home</h1>")); });
  table->post("/say", [](Handler& h) { h.redirect("/", "Got " + h.field("text", "nothing")); });
  return table;
}

ConnectionLimits short_limits() {
  ConnectionLimits limits;
  limits.head_deadline = 1s;
  limits.max_connections = 3;
  return limits;
}

std::string refusal(const std::string& reason) {
  return "<p>Tolvane did not carry out this request: " + reason + ". Nothing was changed.</p>";
}

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  TempAppData app_data_;
  TestServer server_{routes(), TestServer::quiet_effects(), short_limits()};
};

// Header lines sent a byte at a time, never finished: the server answers and closes at the
// deadline while the client is still sending.
TEST_F(ConnectionLimitsTest, ASlowHeadIsCutOffAtItsDeadline) {
  int fd = testing::connect_to(server_.port());
  const std::string line = "GET / HTTP/1.1\r\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  const std::string head = server_.host_header() + "X-Slow: " + std::string(200, 'z');
  std::size_t sent = 0;
  pollfd answer{fd, POLLIN, 0};
  while (sent < head.size() && ::poll(&answer, 1, 100) == 0) ::send(fd, head.data() + sent++, 1, MSG_NOSIGNAL);
  EXPECT_LT(sent, head.size()) << "the head was never cut off";
  std::string raw;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  testing::RawResponse response = testing::parse_response(raw);
  EXPECT_EQ(response.status, 408);
  EXPECT_THAT(response.body, HasSubstr(refusal("its request did not arrive in time")));
}

TEST_F(ConnectionLimitsTest, AHeadPastItsSizeIsRefusedUnreadWith431) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
  testing::RawResponse response =
      testing::send_raw(server_.port(), "GET / HTTP/1.1\r\n" + server_.host_header() + lines + "\r\n");
  EXPECT_EQ(response.status, 431);
  EXPECT_THAT(response.body, HasSubstr(refusal("its headers are too large")));
}

// Connections past the cap get their refusal at once instead of waiting; once the others are
// gone, the next is served.
TEST_F(ConnectionLimitsTest, ConnectionsPastTheCapAreTurnedAwayAtOnce) {
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(testing::connect_to(server_.port()));
  std::this_thread::sleep_for(200ms);  // the server takes them in
  testing::RawResponse refused = server_.get("/");
  EXPECT_EQ(refused.status, 503);
  EXPECT_THAT(refused.body, HasSubstr(refusal("too many connections are open at once; try again in a moment")));
  for (int fd : idle) ::close(fd);
  int status = 0;
  for (int tries = 0; tries < 50 && status != 200; ++tries, std::this_thread::sleep_for(100ms))
    status = server_.get("/").status;
  EXPECT_EQ(status, 200);
}

// A post without Content-Length has an empty body; a length that is not a number is refused in
// words, not as a bug.
TEST_F(ConnectionLimitsTest, APostsLengthIsReadAsTheBrowserMeansIt) {
  const std::string head = "POST /say HTTP/1.1\r\n" + server_.host_header() + server_.cookie_header() +
                           "Origin: http://127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  testing::RawResponse no_length = testing::send_raw(server_.port(), head + "\r\n");
  EXPECT_EQ(no_length.status, 303);
  for (const char* length : {"-1", "1e3"}) {
    testing::RawResponse refused =
        testing::send_raw(server_.port(), head + "Content-Length: " + length + "\r\n\r\ntext=x");
    EXPECT_EQ(refused.status, 400) << length;
    EXPECT_THAT(refused.body, HasSubstr(refusal("it is not a request Tolvane can read"))) << length;
  }
  EXPECT_THAT(testing::read_file(app_data_.log_file()), Not(HasSubstr("UNEXPECTED")));
  EXPECT_THAT(testing::read_file(app_data_.log_file()), HasSubstr("Refused a post whose Content-Length is not a number"));
}

}  // namespace
}  // namespace tolvane::web
