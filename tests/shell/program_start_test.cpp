/*
 * Drives program start on real loopback ports while a recording double stands in for the desktop's
 * window, message box and browser. Start-up calls back into the double with the server's address,
 * and returning from the window or message box callback ends the run. The tests therefore fetch
 * pages from inside those callbacks, while the server is up, and look at the port, the exit code
 * and the log after the run has returned. Sockets opened by the tests themselves make chosen ports
 * unavailable.
 */
#include "shell/program_start.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/local_ports.hpp"
#include "shell/window.hpp"
#include "support/test_server.hpp"

namespace tolvane::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::TempAppData;

// A socket listening on a free port of 127.0.0.1, standing for another program that holds it.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialising leaves the port at 0, which asks the kernel to choose a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    // getsockname reads this as the buffer size, so it must be set before the call that finds out
    // which port was chosen.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Holds the port for exactly the object's lifetime; free_port() relies on this to release its
  // port as soon as it returns.
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// A port that was free a moment ago.
int free_port() { return TakenPort().port(); }

// "http://127.0.0.1:8463/?access_key=..." as its port and request target.
struct Address {
  int port;
  std::string target;
  explicit Address(const std::string& url) {
    std::size_t colon = url.find(':', 7), slash = url.find('/', 7);
    port = std::stoi(url.substr(colon + 1, slash - colon - 1));
    target = url.substr(slash);
  }
};

// Records what program start asks of the desktop.
struct DesktopDouble {
  std::vector<std::string> windows_opened, browsers_opened, boxes;
  // Does nothing unless a test replaces it, so the window counts as closed at once.
  std::function<void(const std::string&)> while_window_open = [](const std::string&) {};
  bool window_fails = false;

  // The callbacks hold a pointer to this double, so it must outlive the Desktop it returns and
  // stay where it is.
  Desktop desktop() {
    return Desktop{[this](const std::string& url) {
                     // Recorded before the possible throw, so a failed window still leaves its
                     // address for comparison with the browser's.
                     windows_opened.push_back(url);
                     if (window_fails) throw WindowUnavailable("no display could be opened");
                     while_window_open(url);
                   },
                   [this](const std::string& text, const std::string& title) {
                     // Checked here so that each box shown in any test has its title verified.
                     EXPECT_EQ(title, "Tolvane");
                     boxes.push_back(text);
                   },
                   [this](const std::string& url) {
                     browsers_opened.push_back(url);
                     return true;
                   }};
  }
};

// What the window shows: the first address trades its key for the cookie, then the page comes
// (on a fresh configuration, after the redirects to the setup).
std::string page_behind(const std::string& url) {
  // The requests are written out by hand, so the cookie and the redirects are handled here step by
  // step.
  Address address(url);
  std::string host = "Host: 127.0.0.1:" + std::to_string(address.port) + "\r\n";
  auto traded = testing::send_raw(address.port, "GET " + address.target + " HTTP/1.1\r\n" + host + "\r\n");
  // A missing header becomes a placeholder instead of an exception; the caller's check of the page
  // then fails.
  std::string cookie = traded.header("set-cookie").value_or("");
  std::string location = traded.header("location").value_or("?");
  // Five requests at most, so a redirect loop ends in an empty page, which fails the callers'
  // search for a heading.
  for (int hop = 0; hop < 5; ++hop) {
    // Sends back just the name=value part of the cookie, up to the first semicolon; the attributes
    // after it are meant for the client.
    auto page = testing::send_raw(address.port, "GET " + location + " HTTP/1.1\r\n" + host + "Cookie: " +
                                                    cookie.substr(0, cookie.find(';')) + "\r\n\r\n");
    if (page.status != 303) return page.body;
    // The header's value goes straight into the next request line, so this expects a path and not
    // a full address.
    location = page.header("location").value_or("?");
  }
  return "";
}

TEST(ProgramStart, PicksTheFirstFreePort) {
  TakenPort taken;
  // Chosen while the other socket is still open, so the two ports differ.
  int free = free_port();
  // The taken port comes first, so a pick that did not test the ports would return the wrong one.
  std::array<int, 2> ports = {taken.port(), free};
  EXPECT_EQ(pick_port(ports), free);
  std::array<int, 1> only_taken = {taken.port()};
  EXPECT_THROW(pick_port(only_taken), NoFreePort);
}

TEST(ProgramStart, WindowShowsTheServerOnTheNextFreePortAndClosingStopsIt) {
  TempAppData app_data;
  TakenPort taken;
  std::array<int, 2> ports = {taken.port(), free_port()};
  DesktopDouble desktop;
  std::string shown;
  // The page is fetched inside the callback because the server is gone once run() returns.
  desktop.while_window_open = [&](const std::string& url) { shown = page_behind(url); };
  EXPECT_EQ(run(desktop.desktop(), ports), 0);

  // Fatal on failure, since the next line reads the first element.
  ASSERT_EQ(desktop.windows_opened.size(), 1u);
  const std::string& url = desktop.windows_opened[0];
  // The pattern must match the whole address, so nothing may follow the 48 hexadecimal digits of
  // the key.
  EXPECT_THAT(url, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/\\?access_key=[0-9a-f]{48}"));
  EXPECT_EQ(Address(url).port, ports[1]);
  EXPECT_THAT(shown, HasSubstr("<h1>"));
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_FALSE(platform::something_listens_on(ports[1]));  // the port is free again
  std::string log = read_file(app_data.log_file());
  // The newline straight after the slash shows that the logged address stops before the query.
  EXPECT_THAT(log, HasSubstr("  Tolvane 1.0.1 started as a window on http://127.0.0.1:" + std::to_string(ports[1]) + "/\n"));
  EXPECT_THAT(log, HasSubstr("  Tolvane window closed; server stopped\n"));
  EXPECT_THAT(log, Not(HasSubstr("access_key")));
}

TEST(ProgramStart, NoFreePortShowsOnlyTheMessage) {
  TempAppData app_data;
  TakenPort a, b;
  std::array<int, 2> ports = {a.port(), b.port()};
  DesktopDouble desktop;
  EXPECT_EQ(run(desktop.desktop(), ports), 1);
  EXPECT_TRUE(desktop.windows_opened.empty());
  // Comparing the whole list checks the wording and also that exactly one box appeared.
  EXPECT_EQ(desktop.boxes, std::vector<std::string>{"Tolvane could not find a free port. Is it already running?"});
}

TEST(ProgramStart, WithoutAWindowTheBrowserOpensAndTheMessageKeepsTolvaneAlive) {
  TempAppData app_data;
  std::array<int, 1> ports = {free_port()};
  DesktopDouble desktop;
  desktop.window_fails = true;
  std::string shown_while_box_open;
  Desktop wired = desktop.desktop();
  // Copied before the replacement is installed, so the new callback can pass the call on without
  // calling itself.
  auto record_box = wired.message_box;
  wired.message_box = [&](const std::string& text, const std::string& title) {
    // While the box is open the server still answers.
    shown_while_box_open = page_behind(desktop.browsers_opened.at(0));
    record_box(text, title);
  };
  // Falling back to the browser counts as success, unlike finding no port, which gives 1.
  EXPECT_EQ(run(wired, ports), 0);

  ASSERT_EQ(desktop.browsers_opened.size(), 1u);
  const std::string& url = desktop.browsers_opened[0];
  EXPECT_EQ(url, desktop.windows_opened.at(0));
  EXPECT_THAT(shown_while_box_open, HasSubstr("<h1>"));
  ASSERT_EQ(desktop.boxes.size(), 1u);
  // The box shows the complete address with its key, because the user may have to open it by hand;
  // the log checks below require that the key stays out of the log.
  EXPECT_EQ(desktop.boxes[0],
            "Tolvane could not open its own window on this computer, so it has opened in your web browser instead.\n\n"
            "If the browser did not open, go to " + url + "\n\n"
            "Keep this message open while you work. Press OK when you are finished with Tolvane to close it.\n\n"
            "Reason: WindowUnavailable: no display could be opened");
  EXPECT_FALSE(platform::something_listens_on(ports[0]));
  std::string log = read_file(app_data.log_file());
  EXPECT_THAT(log, HasSubstr("  App window unavailable (WindowUnavailable: no display could be opened); opened the "
                             "browser on http://127.0.0.1:" + std::to_string(ports[0]) + "/ instead\n"));
  EXPECT_THAT(log, Not(HasSubstr("access_key")));
}

TEST(ProgramStart, ArgumentsChooseTheMode) {
  TempAppData app_data;
  DesktopDouble desktop;
  // The list holds the arguments alone, without a program name. Text that is no number and port 0
  // both give 2, which sets bad usage apart from a failure to serve.
  EXPECT_EQ(main({"--serve", "eighty"}, desktop.desktop()), 2);
  EXPECT_EQ(main({"--serve", "0"}, desktop.desktop()), 2);
  EXPECT_TRUE(desktop.windows_opened.empty());
  // "--serve" binding a port that is taken ends with 1 and a log entry.
  TakenPort taken;
  EXPECT_EQ(main({"--serve", std::to_string(taken.port())}, desktop.desktop()), 1);
  EXPECT_THAT(read_file(app_data.log_file()), HasSubstr("UNEXPECTED ERROR - starting the server on port"));
}

TEST(ProgramStart, AFailureAtStartIsLoggedAndShown) {
  TempAppData app_data;
  // Bound but not listening: the port looks free to the port search, yet cannot be served on.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::array<int, 1> ports = {ntohs(address.sin_port)};
  DesktopDouble desktop;
  // Without arguments the window mode is chosen, here limited to the one port that cannot be
  // listened on. The exception ends as exit code 1, not as a throw out of main.
  EXPECT_EQ(main({}, desktop.desktop(), ports), 1);
  ::close(fd);
  EXPECT_TRUE(desktop.windows_opened.empty());
  ASSERT_EQ(desktop.boxes.size(), 1u);
  // Only the start and the end of the text are fixed; the part between them is left open.
  EXPECT_THAT(desktop.boxes[0], ::testing::StartsWith("Tolvane could not start.\n\nruntime_error: Tolvane could not listen"));
  EXPECT_THAT(desktop.boxes[0], ::testing::EndsWith("\n\nThe details are in the diagnostics log:\n" +
                                                   app_data.log_file().string()));
  EXPECT_THAT(read_file(app_data.log_file()), HasSubstr("UNEXPECTED ERROR - starting the app window"));
}

}  // namespace
}  // namespace tolvane::shell
