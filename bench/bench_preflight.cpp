// The warnings before slicing, which the Slice and send page computes on every visit.
//
// 1. Twelve objects of 100,000 triangles each (cut balls 4 mm apart, printed one at a time, with
//    supports off, so every check measures): the meshes are read first (object_shape), then the
//    first warnings call is timed against that reading, then repeat calls. Targets: the first
//    call at most 0.75 times the reading, a repeat under 2 ms.
// 2. Twenty copies of a 256-sided cylinder printed one at a time, on the real server: GET
//    /project/send, warm, over 200 requests. Target: under 10 ms.
//
// Exits 0 whether or not the targets are met.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>

#include "analysis/preflight.hpp"
#include "bench_inputs.hpp"
#include "project/project_session.hpp"
#include "running_server.hpp"
#include "stores/config_store.hpp"
#include "support/table_project.hpp"
#include "web/access_key.hpp"
#include "web/app_routes.hpp"
#include "web/state.hpp"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Objects on a grid, `pitch` apart centre to centre, each a copy of `mesh` raised by `lift`.
testing::TableProject grid_of(const geometry::Mesh& mesh, int columns, int rows, double pitch, double lift) {
  testing::TableProject project;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      testing::TableObject object;
      object.name = "Part " + std::to_string(project.objects.size() + 1);
      object.mesh = mesh;
      object.position = {30 + column * pitch, 30 + row * pitch, lift};
      project.objects.push_back(std::move(object));
    }
  project.settings = {{"enable_support", "0"}, {"support_threshold_angle", "30"}, {"print_sequence", "by object"},
                      {"extruder_clearance_radius", "35"}, {"extruder_clearance_height_to_rod", "36"},
                      {"extruder_clearance_height_to_lid", "120"}, {"printable_height", "250"},
                      {"brim_type", "no_brim"}};
  return project;
}

bool first_and_repeat(const fs::path& folder) {
  const geometry::Mesh ball = bench::cut_ball(250, 200);  // 100,000 triangles, bottom cut at z = -12
  const fs::path path = folder / "twelve balls.3mf";
  testing::write_table_project(path, grid_of(ball, 4, 3, 44, 12));
  project::ProjectSession session(path);
  const std::vector<project::ProjectObject> objects = session.objects();

  Clock::time_point start = Clock::now();
  for (const project::ProjectObject& object : objects)
    if (!session.object_shape(object.id)) std::printf("  %s has no readable mesh!\n", object.name.c_str());
  const double reading = milliseconds(Clock::now() - start);

  start = Clock::now();
  const analysis::Preflight first = analysis::preflight(session);
  const double first_call = milliseconds(Clock::now() - start);

  std::vector<double> repeats;
  for (int i = 0; i < 50; ++i) {
    start = Clock::now();
    analysis::preflight(session);
    repeats.push_back(milliseconds(Clock::now() - start));
  }
  std::sort(repeats.begin(), repeats.end());
  std::printf("1. %zu objects of %zu triangles: reading the meshes %.1f ms; first warnings call %.1f ms (%.2f times "
              "the reading), %zu warnings, %zu unchecked\n",
              objects.size(), ball.triangles.size(), reading, first_call, first_call / reading, first.warnings.size(),
              first.unchecked.size());
  std::printf("   repeat call: median %.3f ms, worst %.3f ms of %zu\n", repeats[repeats.size() / 2], repeats.back(),
              repeats.size());
  return first_call <= 0.75 * reading && repeats.back() < 2;
}

bool warm_send_page(const fs::path& folder) {
  const fs::path path = folder / "twenty cylinders.3mf";
  testing::write_table_project(path, grid_of(testing::cylinder_mesh(256, 10, 30), 5, 4, 25, 0));
  stores::config::save({{"slicer", "bambu"},
                        {"slicer_exe", "/usr/bin/true"},
                        {"projects_dir", folder.string()},
                        {"tour_seen", true}});

  web::ServerContext context;
  context.static_dir = folder;
  context.access_key = web::AccessKey::generate();
  context.state = std::make_shared<web::State>();
  context.routes = web::app_routes();
  context.state->session.set(std::make_shared<project::ProjectSession>(path));
  bench::RunningServer server(std::move(context));
  const int port = server.port();
  httplib::Client client("127.0.0.1", port);
  const httplib::Headers headers = {
      {"Host", "127.0.0.1:" + std::to_string(port)},
      {"Cookie", web::AccessKey::cookie_name(port) + "=" + server.access_key()}};

  std::size_t warnings = 0, bytes = 0;
  std::vector<double> times;
  for (int i = 0; i < 220; ++i) {
    const Clock::time_point start = Clock::now();
    httplib::Result answer = client.Get("/project/send", headers);
    const double took = milliseconds(Clock::now() - start);
    if (!answer || answer->status != 200) {
      std::printf("2. GET /project/send failed (%d)\n", answer ? answer->status : -1);
      return false;
    }
    if (i < 20) continue;  // the first visits measure and fill the cache
    times.push_back(took);
    bytes = answer->body.size();
    warnings = 0;
    for (std::size_t at = answer->body.find("<li>"); at != std::string::npos; at = answer->body.find("<li>", at + 1))
      ++warnings;
  }
  std::sort(times.begin(), times.end());
  std::printf("2. 20 cylinders of 256 sides, warm GET /project/send: median %.2f ms, p99 %.2f ms, worst %.2f ms of "
              "%zu; %zu list items, %.1f KB\n",
              times[times.size() / 2], times[times.size() * 99 / 100], times.back(), times.size(), warnings,
              static_cast<double>(bytes) / 1024);
  return times[times.size() * 99 / 100] < 10;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tolvane-bench-preflight-" + std::to_string(std::rand()));
  fs::create_directories(folder);
  // The configuration of the server run lives in a folder of the run's own.
  setenv("APPDATA", folder.c_str(), 1);
  const bool first = first_and_repeat(folder);
  const bool page = warm_send_page(folder);
  std::printf("targets (first call at most 0.75 times the reading, repeat under 2 ms, warm page under 10 ms) %s\n",
              first && page ? "met" : "NOT met");
  fs::remove_all(folder);
  return 0;
}
