// The All settings tab of a project holding 800 settings, rendered on a warm server: what a user
// waits for each time the tab opens, and how much markup their screen reader is handed.
//
// Generates a project whose project settings hold every curated key of the Bambu catalog and
// generated keys of each scope up to 800, a third of them per-filament lists, then times
// render_all_tab (and a curated tab and a search, for scale) over 200 renders after 20 warm-up
// renders: mean, p99 and worst, and the page size. Targets: under 50 ms, under 300 KB. Exits 0
// whether or not the targets are met.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "project/bambu_catalog.hpp"
#include "project/project_session.hpp"
#include "project/project_text.hpp"
#include "web/settings_pages.hpp"
#include "zip/writer.hpp"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t SETTINGS = 800;

Json generated_settings() {
  Json settings = Json::object();
  settings["printer_settings_id"] = "Bambu Lab X1 Carbon 0.4 nozzle";
  settings["filament_settings_id"] = Json::array({"Bambu PLA Basic @BBL X1C", "Bambu PETG HF @BBL X1C"});
  for (const project::CatalogTab& tab : project::bambu_catalog().tabs())
    for (const project::CatalogEntry& entry : tab.entries) settings[std::string(entry.key)] = "1";
  const char* prefixes[] = {"filament_", "machine_", "", "support_", "wall_"};
  for (std::size_t i = 0; settings.size() < SETTINGS; ++i) {
    std::string key = std::string(prefixes[i % 5]) + "generated_setting_" + std::to_string(i);
    if (i % 3 == 0)
      settings[key] = Json::array({std::to_string(i), std::to_string(i + 1)});
    else
      settings[key] = "value with some text & <marks> " + std::to_string(i);
  }
  return settings;
}

fs::path write_project(const fs::path& folder) {
  zip::ZipEntries entries;
  entries.set("3D/3dmodel.model",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
              "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n <resources/>\n <build>\n"
              "  <item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 100 100 0\"/>\n </build>\n</model>\n");
  entries.set("Metadata/model_settings.config", "<config>\n  <plate>\n  </plate>\n</config>\n");
  entries.set("Metadata/project_settings.config", project::project_settings_text(generated_settings()));
  fs::path path = folder / "many settings.3mf";
  std::ofstream(path, std::ios::binary) << zip::write_zip(entries);
  return path;
}

template <class Render>
void measure(const char* what, Render render, double target_ms, bool& met) {
  for (int i = 0; i < 20; ++i) render();
  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    size = render().size();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  double mean = 0;
  for (double t : times) mean += t;
  mean /= static_cast<double>(times.size());
  std::printf("%-34s mean %6.2f ms, p99 %6.2f ms, worst %6.2f ms, %7.1f KB\n", what, mean, times[197], times.back(),
              static_cast<double>(size) / 1024);
  if (target_ms > 0) met = met && times.back() < target_ms && size < 300 * 1024;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("tolvane-bench-editor-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  project::ProjectSession session(write_project(folder));
  session.stage_setting("layer_height", "0.16");
  std::printf("project with %zu settings\n", session.loaded()->settings.size());
  bool met = true;
  measure("All settings", [&] { return web::render_all_tab(session, "", std::nullopt); }, 50, met);
  measure("All settings, search 'speed'", [&] { return web::render_all_tab(session, "speed", std::nullopt); }, 0, met);
  measure("Quality tab", [&] { return web::render_curated_tab(session, project::bambu_catalog().tabs()[0], std::nullopt); },
          0, met);
  std::printf("targets (All settings under 50 ms and 300 KB) %s\n", met ? "met" : "NOT met");
  fs::remove_all(folder);
  return 0;
}
