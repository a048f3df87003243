// Busy neighbours on the same computer against the real server, in-process over loopback: slow
// clients that send their request head a byte every two seconds (and connect again when cut off),
// and flooders that send header lines without end, while a page's poll asks every quarter second.
//
// Prints the polls' latency (p50, p99, max) and failures, the cut-off slow clients and the bytes
// flooded, and the process's peak memory and threads. Target: every poll answered within a
// second. Exits 0 whether or not it is met; 1 when the run cannot be set up.
//
//   bench_slow_clients [--slow N (2000)] [--flooders N (4)] [--seconds S (20)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/handler.hpp"
#include "running_server.hpp"
#include "web/http_server.hpp"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double POLL_TARGET_MS = 1000.0;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One GET on a fresh connection: its status (0 when none came) and how long it took.
std::pair<int, double> poll_once(int port, const std::string& raw) {
  const Clock::time_point start = Clock::now();
  int fd = connect_to(port);
  std::string answer;
  if (fd >= 0 && send_all(fd, raw)) {
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return {answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0, ms};
}

// "VmHWM" (peak memory, kB) or "Threads" from /proc/self/status.
long status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0 && line[std::strlen(name)] == ':') return std::atol(line.c_str() + std::strlen(name) + 1);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int slow = 2000, flooders = 4;
  double seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--slow") slow = std::atoi(argv[i + 1]);
    else if (name == "--flooders") flooders = std::atoi(argv[i + 1]);
    else if (name == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  std::string folder = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  setenv("APPDATA", folder.c_str(), 1);  // the server's log goes to the run's own folder

  auto routes = std::make_shared<web::RouteTable>();
  routes->get("/api/poll", [](web::Handler& handler) { handler.send_json({{"running", true}}); });
  web::ServerContext context;
  context.static_dir = folder;
  context.access_key = web::AccessKey::generate();
  context.state = std::make_shared<web::State>();
  context.routes = routes;
  auto server = std::make_unique<bench::RunningServer>(std::move(context));
  const int port = server->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string poll_request = "GET /api/poll HTTP/1.1\r\n" + host + "Cookie: " +
                                   web::AccessKey::cookie_name(port) + "=" + server->access_key() + "\r\n\r\n";

  std::atomic<bool> stop{false};
  std::atomic<long> cut_off{0}, flooded_bytes{0}, peak_threads{0};
  std::vector<std::thread> workers;

  // The slow clients: one thread keeps all of them, a byte each every two seconds.
  workers.emplace_back([&] {
    std::vector<int> sockets;
    for (int i = 0; i < slow; ++i)
      if (int fd = connect_to(port); fd >= 0 && send_all(fd, "GET / HTTP/1.1\r\n" + host)) sockets.push_back(fd);
    while (!stop) {
      for (int& fd : sockets) {
        pollfd check{fd, POLLIN, 0};
        bool gone = ::poll(&check, 1, 0) > 0 || !send_all(fd, "X");
        if (!gone) continue;
        ++cut_off;
        ::close(fd);
        fd = connect_to(port);
        if (fd >= 0) send_all(fd, "GET / HTTP/1.1\r\n" + host);
      }
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
    for (int fd : sockets)
      if (fd >= 0) ::close(fd);
  });
  // The flooders: header lines of 8,000 bytes as fast as the server takes them.
  for (int f = 0; f < flooders; ++f)
    workers.emplace_back([&] {
      const std::string line = "X-Flood: " + std::string(8000, 'f') + "\r\n";
      while (!stop) {
        int fd = connect_to(port);
        if (fd < 0) continue;
        send_all(fd, "GET / HTTP/1.1\r\n" + host);
        while (!stop && send_all(fd, line)) flooded_bytes += static_cast<long>(line.size());
        ::close(fd);
      }
    });
  workers.emplace_back([&] {
    while (!stop) {
      peak_threads = std::max(peak_threads.load(), status_field("Threads"));
      std::this_thread::sleep_for(250ms);
    }
  });

  std::this_thread::sleep_for(2s);  // the slow clients are connected
  std::vector<double> latencies;
  int failures = 0;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    auto [status, ms] = poll_once(port, poll_request);
    if (status != 200) ++failures;
    latencies.push_back(ms);
    std::this_thread::sleep_for(250ms);
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  server.reset();
  std::filesystem::remove_all(folder);

  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double fraction) { return latencies[static_cast<std::size_t>(fraction * (latencies.size() - 1))]; };
  std::printf("slow clients %d, flooders %d, %.0f s\n", slow, flooders, seconds);
  std::printf("polls %zu, failed %d, latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", latencies.size(), failures,
              at(0.5), at(0.99), latencies.back());
  std::printf("slow clients cut off and connected again: %ld; flooded header bytes: %.1f MB\n", cut_off.load(),
              flooded_bytes.load() / 1e6);
  std::printf("process peak memory %.1f MB, peak threads %ld\n", status_field("VmHWM") / 1024.0, peak_threads.load());
  std::printf("target: every poll within %.0f ms - %s\n", POLL_TARGET_MS,
              failures == 0 && latencies.back() <= POLL_TARGET_MS ? "met" : "NOT met");
  return 0;
}
