// Whole requests through the Handler, as the server hands them over: guard, static files, access
// key, routing, body, the state lock and the error pages.
//
// Input, read like a request but with lines ending in "\n" alone so that a CR can sit inside a
// value: "METHOD TARGET", then "Name: value" header lines, an empty line, and the body. Every
// "KEY" becomes the server's access key and every "PORT" its port, so inputs can pass the guard.
// A header "X-Gone" makes the body read fail as a vanished browser does.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "project_error.hpp"
#include "web/handler.hpp"
#include "web/page_shell.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::web;
using tolvane::fuzz::has_control_byte;
using tolvane::fuzz::printable;

constexpr int PORT = 47123;
const std::string KEY = "5f0c2a9be81d47c6a3b0e9d2f7c41a8b6e3d09f1c2b7a456";
const std::string STYLE = "body { color: black; }\n";
const std::string SCRIPT = "// page script\n";

// Set by every route, so that a route run without the access key is caught.
bool route_ran = false;

std::shared_ptr<const RouteTable> fuzz_routes() {
  auto routes = std::make_shared<RouteTable>();
  routes->get("/", [](Handler& h) {
    route_ran = true;
    h.send_html(page("Home", "<h1>Home</h1>", {.msg = h.msg()}));
  });
  routes->get("/project/*", [](Handler& h) {
    route_ran = true;
    std::string body = "<h1>" + esc(h.path_parts()[1]) + "</h1>";
    for (const auto& [name, values] : h.query().fields()) body += "<p>" + esc(name) + ": " + esc(values.front()) + "</p>";
    h.send_html(page("Project", body, {.msg = h.msg(), .project = h.path_parts()[1]}));
  });
  routes->get("/files/**", [](Handler& h) {
    route_ran = true;
    nlohmann::ordered_json parts = h.path_parts();
    h.send_json(parts);
  });
  routes->get("/problem", [](Handler&) {
    route_ran = true;
    throw ProjectError("The project file could not be read.");
  });
  routes->get("/boom", [](Handler&) {
    route_ran = true;
    throw std::logic_error("a route failed");
  });
  routes->post("/press", [](Handler& h) {
    route_ran = true;
    h.redirect("/project/review", "You pressed " + h.field("which") + ".");
  });
  routes->post("/go", [](Handler& h) {
    route_ran = true;
    h.redirect(location_or(h.field("next"), "/"), h.field("msg"));
  });
  routes->post("/problem", [](Handler& h) {
    route_ran = true;
    throw ProjectError("Could not save " + h.field("name") + ".");
  });
  routes->post("/boom", [](Handler&) {
    route_ran = true;
    throw std::runtime_error("an action failed");
  });
  return routes;
}

const std::string FOLDER_PREFIX = "tolvane-fuzz-handler-";

// A run that stops on a finding never reaches its destructors, and fork mode starts many runs:
// folders of runs whose process is gone are cleared before a new one is made.
void remove_abandoned_folders() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(FOLDER_PREFIX, 0) != 0) continue;
    int pid = std::atoi(name.c_str() + FOLDER_PREFIX.size());
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
  }
}

// A temporary home for the run: Tolvane's own folder (so the diagnostics log lands there) and the
// static folder, which also holds a link pointing out of it.
struct Setting {
  std::filesystem::path root;
  ServerContext context;

  Setting() {
    remove_abandoned_folders();
    std::string pattern =
        (std::filesystem::temp_directory_path() / (FOLDER_PREFIX + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    std::filesystem::create_directories(root / "static");
    std::ofstream(root / "static" / "style.css", std::ios::binary) << STYLE;
    std::ofstream(root / "static" / "app.js", std::ios::binary) << SCRIPT;
    std::ofstream(root / "secret.txt", std::ios::binary) << "not for the browser\n";
    std::error_code ignored;
    std::filesystem::create_symlink(root / "secret.txt", root / "static" / "secret.css", ignored);
    context.port = PORT;
    context.static_dir = root / "static";
    context.access_key = AccessKey(KEY);
    context.state = std::make_shared<State>();
    context.routes = fuzz_routes();
  }
  ~Setting() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

std::string expanded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "KEY") {
      out += KEY;
      i += 3;
    } else if (text.substr(i, 4) == "PORT") {
      out += std::to_string(PORT);
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

struct Parsed {
  Request request;
  std::string body;
  bool gone = false;
};

void parse(std::string_view input, Parsed& parsed) {
  auto next_line = [&input]() {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
  };
  std::string_view first = next_line();
  std::size_t space = first.find(' ');
  parsed.request.method = std::string(first.substr(0, space));
  parsed.request.target = space == std::string_view::npos ? "/" : expanded(first.substr(space + 1));
  while (!input.empty()) {
    std::string_view line = next_line();
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "X-Gone") parsed.gone = true;
    parsed.request.headers.add(std::string(name), expanded(value));
  }
  parsed.body = expanded(input);
}

bool static_name_served(std::string_view target, const Response& response) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path == "static/style.css") return response.body == STYLE && response.content_type == "text/css";
  if (path == "static/app.js") return response.body == SCRIPT && response.content_type == "text/javascript";
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setting setting;
  Parsed parsed;
  parse(std::string_view(reinterpret_cast<const char*>(data), size), parsed);
  parsed.request.read_body = [&parsed](std::size_t limit) -> std::optional<std::string> {
    if (parsed.gone) throw ConnectionGone{};
    if (parsed.body.size() > limit) return std::nullopt;
    return parsed.body;
  };

  route_ran = false;
  Response response = Handler(setting.context, parsed.request).handle();
  const std::string& target = parsed.request.target;

  switch (response.status) {
    case 200: case 303: case 400: case 403: case 413: case 500: case 501: break;
    default: FUZZ_CHECK(false, "status " + std::to_string(response.status));
  }
  int locations = 0;
  for (const auto& [name, value] : response.headers) {
    // No input may add a header or break a line of the answer.
    FUZZ_CHECK(!has_control_byte(name) && !has_control_byte(value), printable(name) + ": " + printable(value));
    if (name == "Location") ++locations;
  }
  if (response.status == 303) FUZZ_CHECK(locations == 1, "a 303 without exactly one Location");
  if (!response.body.empty()) FUZZ_CHECK(!response.content_type.empty(), "a body without a Content-Type");

  if (route_ran) {
    // A route runs only for a request that named this server and carried the key in its cookie.
    std::string cookie = parsed.request.headers.get("Cookie").value_or("");
    FUZZ_CHECK(cookie.find(AccessKey::cookie_name(PORT) + "=" + KEY) != std::string::npos,
               "a route ran without the access cookie: " + printable(cookie));
    FUZZ_CHECK(parsed.request.headers.get("Host").value_or("").find(std::to_string(PORT)) != std::string::npos,
               "a route ran for another host");
  }
  // Only the two files inside the static folder are ever served from it; the link out is not.
  if (response.status == 200 && !route_ran) FUZZ_CHECK(static_name_served(target, response), printable(target));
  return 0;
}
