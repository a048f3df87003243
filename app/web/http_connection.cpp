#include "web/http_connection.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/socket_io.hpp"
#include "version.hpp"
#include "web/error_pages.hpp"
#include "web/page_protection.hpp"

namespace tolvane::web {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The library's own timeouts for one read or write once the head is in.
constexpr milliseconds READ_TIMEOUT{5000};
constexpr milliseconds WRITE_TIMEOUT{5000};
// After the answer: how long, and how much, the rest of a request is read and dropped, so that
// closing does not reset the connection before the client has read the answer.
constexpr milliseconds LINGER_TIME{500};
constexpr std::size_t LINGER_BYTES = 256 * 1024;

using platform::SocketWait;
using platform::wait_for_socket;

// The socket of one connection. Until head_done(), every read also ends at the head deadline
// and the bytes read may not pass the head cap; afterwards each read waits up to READ_TIMEOUT.
// Reads are buffered: the library reads the head a byte at a time.
class LimitedStream : public httplib::Stream {
 public:
  LimitedStream(int sock, const ConnectionLimits& limits)
      : sock_(sock), limits_(limits), head_deadline_(Clock::now() + limits.head_deadline) {}

  bool is_readable() const override { return begin_ < end_ || wait_for_socket(sock_, SocketWait::read, read_timeout()); }
  bool is_writable() const override { return wait_for_socket(sock_, SocketWait::write, WRITE_TIMEOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_ && !fill()) return -1;
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return platform::send_on_socket(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { platform::socket_peer(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { platform::socket_local(sock_, ip, port); }

  socket_t socket() const override { return sock_; }

  void head_done() { in_head_ = false; }
  HeadTrouble trouble() const { return trouble_; }
  // The bytes read while the head was read: the head, and perhaps the start of the body.
  std::string_view head_bytes() const { return head_; }

 private:
  milliseconds read_timeout() const {
    if (!in_head_) return READ_TIMEOUT;
    auto left = std::chrono::ceil<milliseconds>(head_deadline_ - Clock::now());
    return std::clamp(left, milliseconds(0), READ_TIMEOUT);
  }

  // Reads what has arrived into the buffer; false at the end of the stream or on a refusal.
  bool fill() {
    begin_ = end_ = 0;
    std::size_t room = buffer_.size();
    if (in_head_) {
      if (head_.size() >= limits_.max_head_bytes) {
        trouble_ = HeadTrouble::too_large;
        return false;
      }
      room = std::min(room, limits_.max_head_bytes - head_.size());
      const milliseconds wait = read_timeout();
      if (!wait_for_socket(sock_, SocketWait::read, wait)) {
        if (wait < READ_TIMEOUT) trouble_ = HeadTrouble::too_slow;  // the deadline, not the read, ran out
        return false;
      }
    } else if (!wait_for_socket(sock_, SocketWait::read, READ_TIMEOUT)) {
      return false;
    }
    const long got = platform::receive_from_socket(sock_, buffer_.data(), room);
    if (got <= 0) return false;
    end_ = static_cast<std::size_t>(got);
    if (in_head_) head_.append(buffer_.data(), end_);
    return true;
  }

  int sock_;
  const ConnectionLimits& limits_;
  Clock::time_point head_deadline_;
  bool in_head_ = true;
  std::string head_;  // what was read while in the head
  HeadTrouble trouble_ = HeadTrouble::none;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

thread_local const LimitedStream* this_thread_stream = nullptr;

// The library drops a header line whose value is empty; for the headers the guard reads, an empty
// one is not the same as none (an empty Origin must be refused, not taken for a window that sends
// none), so they are put back empty.
void keep_empty_guard_headers(std::string_view head, httplib::Request& request) {
  static constexpr std::string_view GUARDED[] = {"host", "origin", "referer", "sec-fetch-site", "cookie"};
  head = head.substr(0, head.find("\r\n\r\n"));
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - (at + 2));
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find_first_not_of(" \t", colon + 1) != std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(std::begin(GUARDED), std::end(GUARDED), lower) != std::end(GUARDED) && !request.has_header(name))
      request.set_header(name, "");
  }
}

// Reads and drops what the client still sends, briefly, then closes: a close with unread data
// would reset the connection and could throw away the answer before the client read it.
void close_gently(int sock) {
  platform::stop_sending_on_socket(sock);
  const auto until = Clock::now() + LINGER_TIME;
  std::array<char, 4096> scrap{};
  for (std::size_t dropped = 0; dropped < LINGER_BYTES;) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left <= milliseconds(0) || !wait_for_socket(sock, SocketWait::read, left)) break;
    const long got = platform::receive_from_socket(sock, scrap.data(), scrap.size());
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
  platform::close_socket(sock);
}

// The whole answer to a connection past the cap, made once.
const std::string& too_many_answer() {
  static const std::string answer = [] {
    const std::string page = request_refused_page(503);
    std::string head = "HTTP/1.1 503 Service Unavailable\r\nServer: Tolvane/" + std::string(VERSION) +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
                       "\r\nRetry-After: 1\r\nConnection: close\r\n";
    for (const auto& [name, value] : PROTECTION_HEADERS) head += std::string(name) + ": " + std::string(value) + "\r\n";
    return head + "\r\n" + page;
  }();
  return answer;
}

}  // namespace

HeadTrouble head_trouble_on_this_thread() {
  return this_thread_stream ? this_thread_stream->trouble() : HeadTrouble::none;
}

bool LimitedServer::process_and_close_socket(socket_t sock) {
  struct Counted {
    std::atomic<std::size_t>& count;
    ~Counted() { --count; }
  } counted{connections_};
  if (++connections_ > limits_.max_connections) {
    const std::string& answer = too_many_answer();
    if (wait_for_socket(sock, SocketWait::write, milliseconds(1000)))
      (void)platform::send_on_socket(sock, answer.data(), answer.size());
    close_gently(sock);
    return false;
  }
  bool answered = false;
  try {
    LimitedStream stream(sock, limits_);
    this_thread_stream = &stream;
    bool closed = true;
    answered = process_request(stream, true, closed, [&stream](httplib::Request& request) {
      stream.head_done();
      keep_empty_guard_headers(stream.head_bytes(), request);
      // A post that announces no body has none; the library would wait for the connection to end.
      if (request.method == "POST" && !request.has_header("Content-Length") &&
          !request.has_header("Transfer-Encoding"))
        request.set_header("Content-Length", "0");
    });
  } catch (...) {
    // Nothing may escape a connection's thread; the connection just ends.
  }
  this_thread_stream = nullptr;
  close_gently(sock);
  return answered;
}

}  // namespace tolvane::web
