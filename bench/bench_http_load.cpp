// Load on the real server, in-process, over loopback sockets, the way the window's pages load it:
// the stylesheet and a rendered page under many concurrent clients, then a page polled while a
// long action holds the state lock.
//
// Prints requests per second and latency (p50, p99, max) for each, every poll's latency, and
// whether the targets are met. Exits 0 whether or not they are; 1 when a request fails or the run
// cannot be set up, 2 on a bad command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_inputs.hpp"
#include "web/handler.hpp"
#include "running_server.hpp"
#include "web/http_server.hpp"
#include "web/page_shell.hpp"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

// Both limits are compared with a strict less-than and only decide the met or NOT MET wording in
// the report. This one applies to the 99th percentile of the rendered page, while the poll limit
// applies to the slowest single poll.
constexpr double PAGE_P99_TARGET_MS = 20.0;
constexpr double POLL_TARGET_MS = 50.0;
constexpr std::size_t DEFAULT_CSS_BYTES = 10 * 1024;

#ifndef TOLVANE_STYLESHEET
// The build may define this as a path. main copies the file it names only if that is a regular
// file and --css-bytes was not given.
#define TOLVANE_STYLESHEET ""
#endif

// The defaults are repeated by hand in USAGE, so a change here needs the same change there.
struct Options {
  int clients = 32;
  int requests = 5000;
  int warmup = 500;
  double hold_seconds = 10.0;
  int polls = 20;
  // 0: serve the program's own stylesheet when the source tree has it, else a generated one of
  // DEFAULT_CSS_BYTES; otherwise a generated one of this size.
  std::size_t css_bytes = 0;
  bool json = false;
};

const char USAGE[] =
    "usage: bench_http_load [--clients N] [--requests N] [--warmup N] [--hold-seconds S] [--polls N]\n"
    "                       [--css-bytes N] [--json]\n"
    "  --clients N       concurrent client connections in the load runs (32)\n"
    "  --requests N      measured requests per load run, after the warm-up (5000)\n"
    "  --warmup N        requests sent and not measured before each load run (500)\n"
    "  --hold-seconds S  how long the POST holds the state lock (10)\n"
    "  --polls N         page polls, one after another, while the lock is held (20)\n"
    "  --css-bytes N     serve a generated stylesheet of N bytes instead of app/static/style.css\n"
    "  --json            print the results as one JSON document instead of text\n";

// Throws std::invalid_argument for an unknown option or a bad value. main catches that separately
// from other errors, prints the usage text and exits with 2.
Options parse_options(int argc, char** argv) {
  Options options;
  // Takes the loop index by reference and moves it onto the value, so the loop below does not read
  // that value as an option. After the step, argv[i - 1] is the option's name for the error
  // message.
  auto number = [&](int& i) {
    if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a value");
    char* end = nullptr;
    double value = std::strtod(argv[++i], &end);
    // An empty value parses as 0 and is refused by the second test. Writing it as !(value > 0)
    // instead of value <= 0 also refuses NaN, which compares false with everything.
    if (*end != '\0' || !(value > 0)) throw std::invalid_argument(std::string(argv[i - 1]) + " needs a positive number");
    return value;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--clients") options.clients = static_cast<int>(number(i));
    else if (arg == "--requests") options.requests = static_cast<int>(number(i));
    else if (arg == "--warmup") options.warmup = static_cast<int>(number(i));
    else if (arg == "--hold-seconds") options.hold_seconds = number(i);
    else if (arg == "--polls") options.polls = static_cast<int>(number(i));
    else if (arg == "--css-bytes") options.css_bytes = static_cast<std::size_t>(number(i));
    else if (arg == "--json") options.json = true;
    else throw std::invalid_argument("unknown option " + arg);
  }
  // Needed although number() already refuses 0: the casts to int drop the fraction, so "0.5"
  // passes the first check and arrives here as 0.
  if (options.clients < 1 || options.requests < 1 || options.polls < 1)
    throw std::invalid_argument("--clients, --requests and --polls need at least 1");
  return options;
}

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// A folder of its own for the run, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // that ends in them. Afterwards it holds the name of the folder that was created.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the process.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // A stream that failed to open stays in a failed state through the write, so this one test
  // covers a file that cannot be opened too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// One request on a fresh connection, answered in full: the server closes after each answer.
struct Exchange {
  // Stays 0 when no connection was made or the answer does not start as HTTP/1.1. Callers expect
  // 200 or 303, so 0 counts as a failure without a separate error field.
  int status = 0;
  bool complete = false;  // the body is as long as Content-Length says
  std::size_t body_bytes = 0;
  Clock::duration latency{};
};

// Blocks until the peer closes the connection, since that is how it knows the answer has ended,
// and there is no timeout. Network errors are not thrown but show up as status 0 or complete
// false.
Exchange exchange(int port, const std::string& raw) {
  Exchange result;
  // Started before the socket is created, so the latency includes connecting, and waiting to be
  // accepted, as well as the answer itself.
  Clock::time_point start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < raw.size()) {
      // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the server into an error return, where the default would be a SIGPIPE that kills
      // the benchmark.
      ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[65536];
    // recv gives 0 when the server closes and a negative value on error. Both end the loop, and
    // the length check below tells a cut-off body from a whole one.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Taken before the answer is parsed, so the client's own string work is not counted as latency.
  result.latency = Clock::now() - start;

  std::size_t head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return result;
  // The prefix "HTTP/1.1 " is 9 characters long, so the number starts at offset 9, and atoi stops
  // at the space after it.
  result.status = std::atoi(answer.c_str() + 9);
  // The 4 is the length of the "\r\n\r\n" that separates head and body.
  result.body_bytes = answer.size() - head_end - 4;
  std::string head = answer.substr(0, head_end);
  // Header names are case-insensitive, so the head is lower-cased before the search. The unsigned
  // char parameter matters because tolower is undefined for negative values other than EOF.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading line break ties the match to the start of a header line, so a name that merely
  // ends in "content-length" is not taken. The search text is 17 characters, which is the offset
  // used below; strtoull skips the space before the digits.
  std::size_t length_at = head.find("\r\ncontent-length:");
  result.complete = length_at != std::string::npos &&
                    std::strtoull(head.c_str() + length_at + 17, nullptr, 10) == result.body_bytes;
  return result;
}

// run_load fills in the measurements, and main adds name, target and source afterwards.
struct LoadResult {
  std::string name;
  std::string target;
  std::string source;  // where a static file came from
  std::size_t body_bytes = 0;
  int requests = 0;
  int failures = 0;
  double seconds = 0;
  double per_second = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  // Stalls of this size are not the server's work but a connection waiting for a second try, as
  // when the listening socket's accept queue was full.
  int slower_than_100ms = 0;
};

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double fraction) {
  // With 5 values and a fraction of 0.50 this gives ceil(2.5) = 3, so the third smallest value, at
  // index 2, is returned. The input must be in ascending order and hold at least one value.
  std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// `count` requests shared out among `clients` threads, each sending its next one as soon as the
// last one was answered.
LoadResult run_load(int port, const std::string& raw, int clients, int count) {
  // Sized up front so that each request has its own slot. Threads write to different elements and
  // never resize the vector, so no lock is needed.
  std::vector<double> latencies(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<std::size_t> body_bytes{0};
  // The extra place is for the calling thread. No client sends until all threads exist, and the
  // clock starts right after the release, which leaves thread creation out of the measured time.
  std::latch ready(clients + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      // fetch_add gives each index to exactly one thread. Every thread draws one index past the
      // end before it stops, so 5000 requests with 32 clients leave next at 5032.
      for (int i; (i = next.fetch_add(1)) < count;) {
        Exchange answer = exchange(port, raw);
        // Failed requests are recorded too, so their times are part of the percentiles and the
        // maximum.
        latencies[static_cast<std::size_t>(i)] = milliseconds(answer.latency);
        if (answer.status != 200 || !answer.complete) ++failures;
        // The last thread to store wins. All requests in a run are identical, so this is a sample
        // of the body size and not a sum.
        body_bytes = answer.body_bytes;
      }
    });
  }
  ready.arrive_and_wait();
  Clock::time_point start = Clock::now();
  // Joining ends the measured span and also makes the threads' writes to latencies visible here,
  // so it has to come before the sort.
  for (std::thread& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // percentile, back() and upper_bound below all rely on ascending order.
  std::sort(latencies.begin(), latencies.end());
  LoadResult result;
  result.body_bytes = body_bytes;
  result.requests = count;
  result.failures = failures;
  result.seconds = seconds;
  result.per_second = count / seconds;
  result.p50_ms = percentile(latencies, 0.50);
  result.p99_ms = percentile(latencies, 0.99);
  result.max_ms = latencies.back();
  result.slower_than_100ms =
      static_cast<int>(latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), 100.0));
  return result;
}

// What the long action reports, so the polls can start once the lock is really held.
struct Hold {
  // Guards the three fields after the condition variable. The POST handler writes them on a server
  // thread while run_lock reads them on its own.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool released = false;
  // Meaningful only once started is true; both are set under the same lock.
  Clock::time_point started_at;
};

struct Poll {
  double latency_ms = 0;
  int status = 0;
  bool during_hold = false;  // the POST still held the lock when this poll was answered
};

struct LockResult {
  double hold_seconds = 0;
  std::vector<Poll> polls;
  double max_ms = 0;
  int post_status = 0;
  double post_seconds = 0;
};

// One POST holds the state lock; meanwhile `polls` GETs of the page run one after another, spread
// evenly over the hold, as a page polling for progress would.
LockResult run_lock(int port, const std::string& post_raw, const std::string& poll_raw, Hold& hold,
                    const Options& options) {
  LockResult result;
  result.hold_seconds = options.hold_seconds;
  // Written by the poster thread, so it may be read only after the join further down.
  Exchange post;
  std::thread poster([&] { post = exchange(port, post_raw); });

  Clock::time_point started_at;
  {
    std::unique_lock guard(hold.mutex);
    // The predicate covers a handler that started before this wait began, as well as spurious
    // wake-ups. Without the time limit, a POST that was refused before reaching its route would
    // leave the run waiting forever.
    if (!hold.changed.wait_for(guard, std::chrono::seconds(10), [&] { return hold.started; })) {
      // The thread must be joined before the throw, because destroying a std::thread that is still
      // joinable terminates the process.
      poster.join();
      throw std::runtime_error("the long POST never reached its route");
    }
    started_at = hold.started_at;
  }
  // Dividing by one more than the number of polls leaves a gap after the last one. With 10 s and
  // 20 polls the spacing is about 0.476 s, so the last poll starts near 9.52 s, still inside the
  // hold.
  auto spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.hold_seconds)) /
                 (options.polls + 1);
  for (int i = 1; i <= options.polls; ++i) {
    // Waits for a fixed point counted from the start of the hold, so a slow poll does not push
    // back the later ones. A poll whose time has already passed is sent at once.
    std::this_thread::sleep_until(started_at + spacing * i);
    Exchange answer = exchange(port, poll_raw);
    // An answer with a short body gets status 0, so main counts it as failed even if its status
    // line said 200.
    Poll poll{milliseconds(answer.latency), answer.complete ? answer.status : 0, false};
    {
      std::lock_guard guard(hold.mutex);
      // Read after the answer has arrived, so a poll sent during the hold but answered after it is
      // marked as outside.
      poll.during_hold = !hold.released;
    }
    result.polls.push_back(poll);
    result.max_ms = std::max(result.max_ms, poll.latency_ms);
  }
  poster.join();
  result.post_status = post.status;
  result.post_seconds = std::chrono::duration<double>(post.latency).count();
  return result;
}

// The server on its own thread, stopped and joined however the run ends.

std::string get_request(int port, const std::string& target, const std::string& cookie) {
  // cookie is a whole header line with its own line break, so it can be inserted as it is.
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + cookie +
         "Accept: text/html\r\n\r\n";
}

// Sends an Origin that matches Host, as a browser does for a form posted from the same site.
// Content-Length is the body's size in bytes, and the body follows the blank line unchanged.
std::string post_request(int port, const std::string& target, const std::string& cookie, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + cookie +
         "Origin: http://127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

void print_load(const LoadResult& r) {
  std::printf("%s: GET %s (%zu bytes%s%s), %d requests in %.2f s\n", r.name.c_str(), r.target.c_str(),
              r.body_bytes, r.source.empty() ? "" : ", ", r.source.c_str(), r.requests, r.seconds);
  std::printf("  requests per second  %.0f\n", r.per_second);
  std::printf("  latency p50          %.2f ms\n", r.p50_ms);
  std::printf("  latency p99          %.2f ms\n", r.p99_ms);
  std::printf("  latency max          %.2f ms\n", r.max_ms);
  std::printf("  slower than 100 ms   %d\n", r.slower_than_100ms);
  if (r.failures) std::printf("  FAILED requests      %d\n", r.failures);
}

// The name is left out because main uses a key for each scenario instead. ordered_json keeps the
// fields in the order written here.
nlohmann::ordered_json load_json(const LoadResult& r) {
  return {{"target", r.target},     {"source", r.source},         {"body_bytes", r.body_bytes}, {"requests", r.requests},
          {"failures", r.failures}, {"seconds", r.seconds},       {"requests_per_second", r.per_second},
          {"p50_ms", r.p50_ms},     {"p99_ms", r.p99_ms},         {"max_ms", r.max_ms},
          {"slower_than_100ms", r.slower_than_100ms}};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::invalid_argument& problem) {
    std::fprintf(stderr, "bench_http_load: %s\n%s", problem.what(), USAGE);
    return 2;
  }

  try {
    // Declared first so that it is destroyed last, after the server that uses the static folder
    // inside it, also when an exception leaves this block.
    TempFolder folder;
    // Whatever the server logs goes to the run's own folder, not the user's.
    setenv("APPDATA", folder.path().c_str(), 1);
    std::filesystem::path static_dir = folder.path() / "static";
    std::filesystem::create_directories(static_dir);
    std::string stylesheet_origin = "generated";
    if (options.css_bytes == 0 && std::filesystem::is_regular_file(TOLVANE_STYLESHEET)) {
      std::filesystem::copy_file(TOLVANE_STYLESHEET, static_dir / "style.css");
      stylesheet_origin = "app/static/style.css";
    } else {
      write_file(static_dir / "style.css",
                 bench::generated_stylesheet(options.css_bytes ? options.css_bytes : DEFAULT_CSS_BYTES));
    }
    write_file(static_dir / "app.js", "// page script\n");

    // The route handlers hold references to this and to body, so both are declared before the
    // server and outlive it.
    Hold hold;
    // Built once, so generating the sample content is not part of the measured requests; wrapping
    // it in the page shell is.
    const std::string body = bench::review_page_body();
    auto routes = std::make_shared<web::RouteTable>();
    routes->get("/project/review", [&body](web::Handler& handler) {
      handler.send_html(web::page("Review the project", body,
                                   {.msg = handler.msg(), .project = "Desk organiser <v2>.3mf"}));
    });
    // Every POST route runs under the state lock; this one keeps it for the whole hold.
    routes->post("/hold", [&hold, &options](web::Handler& handler) {
      {
        // The mutex is held only for the update and not through the sleep. Otherwise run_lock
        // could not see started, nor check released after a poll, until the hold was over.
        std::lock_guard guard(hold.mutex);
        hold.started = true;
        hold.started_at = Clock::now();
      }
      hold.changed.notify_all();
      std::this_thread::sleep_for(std::chrono::duration<double>(options.hold_seconds));
      {
        std::lock_guard guard(hold.mutex);
        // Set before the redirect is written, so released can be true slightly before the POST's
        // own answer reaches the client.
        hold.released = true;
      }
      handler.redirect("/project/review", "Done.");
    });

    web::ServerContext context;
    context.static_dir = static_dir;
    context.access_key = web::AccessKey::generate();
    context.state = std::make_shared<web::State>();
    context.routes = routes;
    auto server = std::make_unique<bench::RunningServer>(std::move(context));
    const int port = server->port();
    // The cookie's name depends on the port, so it can be put together only once the server has
    // one.
    const std::string cookie = "Cookie: " + web::AccessKey::cookie_name(port) + "=" + server->access_key() + "\r\n";

    struct Scenario {
      const char* name;
      std::string target;
    };
    // The order matters: the report below takes loads[0] as the static file and loads[1] as the
    // rendered page.
    const Scenario scenarios[] = {{"static file", "/static/style.css"},
                                  {"rendered page", "/project/review?msg=Saved."}};
    std::vector<LoadResult> loads;
    for (const Scenario& scenario : scenarios) {
      std::string raw = get_request(port, scenario.target, cookie);
      // The result is dropped, so failures during the warm-up affect neither the report nor the
      // exit status.
      run_load(port, raw, options.clients, options.warmup);
      LoadResult result = run_load(port, raw, options.clients, options.requests);
      result.name = scenario.name;
      if (scenario.target.rfind("/static/", 0) == 0) result.source = stylesheet_origin;
      result.target = scenario.target;
      loads.push_back(result);
    }
    // Can run only once per Hold, because started and released are never set back to false.
    LockResult lock = run_lock(port, post_request(port, "/hold", cookie, "plate=1"),
                               get_request(port, "/project/review", cookie), hold, options);

    server.reset();

    const LoadResult& page = loads[1];
    bool page_met = page.p99_ms < PAGE_P99_TARGET_MS;
    // Polls answered after the release count towards this maximum as well; they are only reported
    // separately.
    bool polls_met = lock.max_ms < POLL_TARGET_MS;
    int failures = page.failures + loads[0].failures;
    int polls_outside = 0;
    for (const Poll& poll : lock.polls) {
      if (poll.status != 200) ++failures;
      if (!poll.during_hold) ++polls_outside;
    }
    // 303 is the status expected from the handler's redirect, so any other status, including 0 for
    // no answer, is a failure.
    if (lock.post_status != 303) ++failures;

    if (options.json) {
      nlohmann::ordered_json polls = nlohmann::ordered_json::array();
      for (const Poll& poll : lock.polls)
        polls.push_back({{"latency_ms", poll.latency_ms}, {"status", poll.status}, {"during_hold", poll.during_hold}});
      nlohmann::ordered_json report = {
          {"clients", options.clients},
          {"static_file", load_json(loads[0])},
          {"rendered_page", load_json(page)},
          {"lock", {{"hold_seconds", lock.hold_seconds},
                    {"polls", polls},
                    {"max_ms", lock.max_ms},
                    {"post_status", lock.post_status},
                    {"post_seconds", lock.post_seconds}}},
          {"targets", {{"page_p99_under_ms", PAGE_P99_TARGET_MS},
                       {"page_p99_met", page_met},
                       {"poll_under_ms", POLL_TARGET_MS},
                       {"polls_met", polls_met}}},
          {"failures", failures}};
      // In this mode nothing else is printed to stdout here. The messages below go to stderr, so
      // the output can be parsed as a single document.
      std::printf("%s\n", report.dump(2).c_str());
    } else {
      std::printf("Tolvane HTTP load: 127.0.0.1:%d, %d concurrent clients, %d warm-up requests per run\n\n", port,
                  options.clients, options.warmup);
      for (const LoadResult& load : loads) {
        print_load(load);
        std::printf("\n");
      }
      std::printf("state lock: one POST holds it for %.1f s; %d polls of GET /project/review meanwhile\n",
                  lock.hold_seconds, options.polls);
      for (std::size_t i = 0; i < lock.polls.size(); ++i) {
        const Poll& poll = lock.polls[i];
        std::printf("  poll %2zu  %7.2f ms%s%s\n", i + 1, poll.latency_ms, poll.status == 200 ? "" : "  FAILED",
                    poll.during_hold ? "" : "  (after the lock was released)");
      }
      std::printf("  max      %7.2f ms\n", lock.max_ms);
      std::printf("  the POST was answered %d after %.2f s\n\n", lock.post_status, lock.post_seconds);
      std::printf("targets\n");
      std::printf("  rendered page p99 under %.0f ms with %d clients: %s (%.2f ms)\n", PAGE_P99_TARGET_MS,
                  options.clients, page_met ? "met" : "NOT MET", page.p99_ms);
      std::printf("  every poll under %.0f ms while the POST holds the lock: %s (max %.2f ms)\n", POLL_TARGET_MS,
                  polls_met ? "met" : "NOT MET", lock.max_ms);
    }
    // Only a warning: polls outside the hold say nothing about waiting for the lock, but they do
    // not change the exit status.
    if (polls_outside)
      std::fprintf(stderr, "bench_http_load: %d polls ended after the lock was released; raise --hold-seconds\n",
                   polls_outside);
    if (failures) {
      std::fprintf(stderr, "bench_http_load: %d requests failed\n", failures);
      return 1;
    }
    return 0;
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "bench_http_load: %s\n", problem.what());
    return 1;
  }
}
