// Opening a project in the session against the archive engine's bare load of the same file, and
// the read-side calls that every editor page makes afterwards.
//
// Generates, in a temporary folder, projects of about 50 MB and 500 MB unpacked (or the sizes
// given on the command line, in MB): a root model holding 200 objects with inline meshes and one
// build item each, model settings with a block per object and a plate per ten objects, and the
// usual project settings. Meshes inline in the root model are the worst case for the session,
// whose index is built by scanning that text.
//
// Measures, best of three: load_entries (the bare load) and the ProjectSession constructor; then
// objects() plus plates() 200 times after load, mean and worst. Targets: open at most 1.2 times the
// bare load; each later call under 5 ms. Exits 0 whether or not the targets are met.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "project/edit_bambu_3mf.hpp"
#include "project/project_session.hpp"
#include "zip/writer.hpp"

namespace {

using namespace tolvane::project;
namespace zip = tolvane::zip;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int OBJECTS = 200;

std::string generated_model(std::size_t bytes) {
  std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <metadata name=\"Application\">BambuStudio-02.08.02.61</metadata>\n <resources>\n";
  const std::size_t per_object = bytes / OBJECTS;
  char line[160];
  for (int object = 1; object <= OBJECTS; ++object) {
    model += "  <object id=\"" + std::to_string(object) + "\" type=\"model\">\n   <mesh>\n    <vertices>\n";
    std::size_t start = model.size();
    int vertices = 0;
    while (model.size() - start < per_object) {
      int n = std::snprintf(line, sizeof line, "     <vertex x=\"%d.%04d\" y=\"%d.%03d\" z=\"%d.%05d\"/>\n",
                            vertices % 257, vertices % 9973, vertices % 131, vertices % 997, vertices % 61,
                            vertices % 99991);
      model.append(line, static_cast<std::size_t>(n));
      ++vertices;
    }
    model += "    </vertices>\n    <triangles>\n";
    for (int t = 0; t + 2 < vertices; t += 3)
      model += "     <triangle v1=\"" + std::to_string(t) + "\" v2=\"" + std::to_string(t + 1) + "\" v3=\"" +
               std::to_string(t + 2) + "\"/>\n";
    model += "    </triangles>\n   </mesh>\n  </object>\n";
  }
  model += " </resources>\n <build>\n";
  for (int object = 1; object <= OBJECTS; ++object)
    model += "  <item objectid=\"" + std::to_string(object) + "\" transform=\"1 0 0 0 1 0 0 0 1 " +
             std::to_string(20 + (object % 10) * 20) + " " + std::to_string(20 + (object % 10) * 20) +
             " 0\" printable=\"1\"/>\n";
  return model + " </build>\n</model>\n";
}

std::string generated_model_settings() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  for (int object = 1; object <= OBJECTS; ++object)
    text += "  <object id=\"" + std::to_string(object) + "\">\n    <metadata key=\"name\" value=\"Part " +
            std::to_string(object) + "\"/>\n    <metadata key=\"extruder\" value=\"1\"/>\n  </object>\n";
  for (int plate = 0; plate < OBJECTS / 10; ++plate) {
    text += "  <plate>\n    <metadata key=\"plater_id\" value=\"" + std::to_string(plate + 1) + "\"/>\n";
    for (int object = plate * 10 + 1; object <= plate * 10 + 10; ++object)
      text += "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + std::to_string(object) +
              "\"/>\n    </model_instance>\n";
    text += "  </plate>\n";
  }
  return text + "</config>\n";
}

fs::path write_project(const fs::path& folder, std::size_t megabytes) {
  zip::ZipEntries entries;
  entries.set("3D/3dmodel.model", generated_model(megabytes * 1024 * 1024));
  entries.set("Metadata/model_settings.config", generated_model_settings());
  entries.set("Metadata/project_settings.config",
              "{\n    \"printer_settings_id\": \"Bambu Lab X1 Carbon 0.4 nozzle\",\n    \"printable_area\": "
              "[\"0x0\", \"256x0\", \"256x256\", \"0x256\"],\n    \"different_settings_to_system\": [\"\", \"\", \"\"]\n}");
  fs::path path = folder / ("project_" + std::to_string(megabytes) + "mb.3mf");
  std::ofstream(path, std::ios::binary) << zip::write_zip(entries);
  return path;
}

template <class Step>
double best_of_three(Step step) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    step();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
  if (sizes.empty()) sizes = {50, 500};
  fs::path folder = fs::temp_directory_path() / ("tolvane-bench-session-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  bool met = true;
  for (std::size_t megabytes : sizes) {
    fs::path path = write_project(folder, megabytes);
    double bare = best_of_three([&] { load_entries(path); });
    double open = best_of_three([&] { ProjectSession session(path); });
    ProjectSession session(path);
    double worst = 0, total = 0;
    const int calls = 200;
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      auto objects = session.objects();
      auto plates = session.plates();
      double took = std::chrono::duration<double>(Clock::now() - start).count();
      worst = std::max(worst, took);
      total += took;
      if (objects.size() != OBJECTS || plates.size() != OBJECTS / 10) {
        std::fprintf(stderr, "unexpected facts: %zu objects, %zu plates\n", objects.size(), plates.size());
        return 1;
      }
    }
    double ratio = open / bare;
    std::printf("%4zu MB (%.1f MB file): bare load %.3f s, session open %.3f s (ratio %.2f, target <= 1.2); "
                "objects()+plates(): mean %.3f ms, worst %.3f ms (target < 5 ms)\n",
                megabytes, static_cast<double>(fs::file_size(path)) / 1e6, bare, open, ratio, total / calls * 1e3,
                worst * 1e3);
    met = met && ratio <= 1.2 && worst < 0.005;
    if (!std::getenv("KEEP")) fs::remove(path); else std::printf("kept %s\n", path.c_str());
  }
  if (!std::getenv("KEEP")) fs::remove_all(folder);
  std::printf("targets %s\n", met ? "met" : "NOT met");
  return 0;
}
