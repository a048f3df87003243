// Saving a project with one changed setting against the archive engine's bare save of the same
// entries, on a generated project whose model entry is large (300 MB by default).
//
// The save does everything a user's save does: the stale-file check, the backup copy, the
// changed-settings bookkeeping, building the archive, the safe write and the verification that
// reads the written file back through the XML check. The bare save is save_entries: build the
// archive and write it safely, nothing else.
//
// Each measurement runs in a child process of its own (best of three), so that its peak memory is
// its own. Targets: the save within 1.3 times the bare save. Exits 0 whether or not the target is
// met; 1 when a step fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "project/edit_bambu_3mf.hpp"
#include "project/project_session.hpp"
#include "zip/writer.hpp"

namespace {

using namespace tolvane::project;
namespace zip = tolvane::zip;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string generated_model(std::size_t bytes) {
  std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <metadata name=\"Application\">BambuStudio-02.08.02.61</metadata>\n <resources>\n"
      "  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n";
  model.reserve(bytes + 4096);
  char line[160];
  int vertices = 0;
  while (model.size() < bytes) {
    int n = std::snprintf(line, sizeof line, "     <vertex x=\"%d.%04d\" y=\"%d.%03d\" z=\"%d.%05d\"/>\n", vertices % 257,
                          vertices % 9973, vertices % 131, vertices % 997, vertices % 61, vertices % 99991);
    model.append(line, static_cast<std::size_t>(n));
    ++vertices;
  }
  model += "    </vertices>\n    <triangles>\n     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n    </triangles>\n"
           "   </mesh>\n  </object>\n </resources>\n <build>\n"
           "  <item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 128 128 0\" printable=\"1\"/>\n </build>\n</model>\n";
  return model;
}

zip::ZipEntries generated_entries(std::size_t megabytes) {
  zip::ZipEntries entries;
  entries.set("3D/3dmodel.model", generated_model(megabytes * 1024 * 1024));
  entries.set("Metadata/model_settings.config",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <object id=\"1\">\n"
              "    <metadata key=\"name\" value=\"Big\"/>\n  </object>\n  <plate>\n"
              "    <metadata key=\"plater_id\" value=\"1\"/>\n  </plate>\n</config>\n");
  entries.set("Metadata/project_settings.config",
              "{\n    \"layer_height\": \"0.2\",\n    \"printer_settings_id\": \"Bambu Lab X1 Carbon 0.4 nozzle\",\n"
              "    \"different_settings_to_system\": [\"\", \"\", \"\"]\n}");
  return entries;
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 300;
  fs::path folder = fs::temp_directory_path() / ("tolvane-bench-save-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path source = folder / "source.3mf";
  {
    zip::ZipEntries entries = generated_entries(megabytes);
    std::ofstream(source, std::ios::binary) << zip::write_zip(entries);
  }
  std::printf("project: %zu MB model entry, %.1f MB file\n", megabytes, static_cast<double>(fs::file_size(source)) / 1e6);

  // Each child works on its own copy; the time covers only the step.
  // `step` prepares what it needs, then times only the save itself and returns the seconds.
  auto run = [&](const char* what, const std::function<double(const fs::path&)>& step) {
    Measure best{1e30, 0, false};
    for (int round = 0; round < 3; ++round) {
      fs::path work = folder / ("work-" + std::to_string(round));
      fs::remove_all(work);
      fs::create_directories(work);
      fs::path project = work / "project.3mf";
      fs::copy_file(source, project);
      int pipe_ends[2];
      if (::pipe(pipe_ends) != 0) return best;
      pid_t child = ::fork();
      if (child == 0) {
        ::close(pipe_ends[0]);
        try {
          double seconds = step(project);
          if (::write(pipe_ends[1], &seconds, sizeof seconds) != sizeof seconds) ::_exit(2);
          ::_exit(0);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "%s failed: %s\n", what, error.what());
          ::_exit(1);
        }
      }
      ::close(pipe_ends[1]);
      double seconds = 0;
      bool got = ::read(pipe_ends[0], &seconds, sizeof seconds) == sizeof seconds;
      ::close(pipe_ends[0]);
      int status = 0;
      rusage usage{};
      ::wait4(child, &status, 0, &usage);
      if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return Measure{};
      if (seconds < best.seconds) best = {seconds, usage.ru_maxrss, true};
      fs::remove_all(work);
    }
    std::printf("%-44s %.2f s, peak memory %.0f MB\n", what, best.seconds, static_cast<double>(best.peak_kib) / 1024);
    return best;
  };

  // The bare save writes entries already in memory; so does the session's save, which read the
  // project when it was opened. Loading is outside both timings.
  Measure bare = run("bare save (save_entries)", [&](const fs::path& project) {
    zip::ZipEntries entries = load_entries(project);
    auto start = Clock::now();
    save_entries(project, entries);
    return seconds_since(start);
  });
  Measure save = run("session save, one changed setting", [&](const fs::path& project) {
    ProjectSession session(project);
    session.stage_setting("layer_height", "0.16");
    auto start = Clock::now();
    session.save();
    return seconds_since(start);
  });
  fs::remove_all(folder);
  if (!bare.ok || !save.ok) return 1;
  std::printf("ratio %.2f (target <= 1.3)\n", save.seconds / bare.seconds);
  return 0;
}
