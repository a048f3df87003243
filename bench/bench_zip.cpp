// The ZIP container on a project the size of a big real one: a generated mesh-like model entry
// (300 MB by default) beside the usual small entries, set against Info-ZIP's zip and unzip on the
// same data.
//
// Measures, best of --repeat runs:
//   write   write_zip of the entry map (bytes in memory)   vs  zip -6 of the same files
//   load    read_zip_file of our archive                   vs  unzip -p of it to /dev/null
//   stream  ZipArchive::stream of every entry, checksums checked, and the peak memory of a process
//           that only streams the largest entry
// --objects N splits the mesh over N object files, as a project of several objects has them.
// and prints our times as a ratio of theirs (targets: at or below 1.0). Load and stream run in a
// child process of their own, so their peak memory is theirs alone. Exits 0 whether or not the
// targets are met; 1 when a step fails, 2 on a bad command line.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zip/archive.hpp"
#include "zip/writer.hpp"

namespace {

using namespace tolvane::zip;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* MODEL_NAME = "3D/3dmodel.model";

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of processor time, every thread (or child) together
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Action>
Timing timed(Action&& action) {
  double cpu = process_cpu_seconds();
  auto start = Clock::now();
  action();
  return {std::chrono::duration<double>(Clock::now() - start).count(), process_cpu_seconds() - cpu};
}

// A shell command's wall and processor time.
Timing timed_command(const std::string& command) {
  double cpu = children_cpu_seconds();
  auto start = Clock::now();
  int status = std::system(command.c_str());
  Timing timing{std::chrono::duration<double>(Clock::now() - start).count(), children_cpu_seconds() - cpu};
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return timing;
}

Timing best(const std::vector<Timing>& runs) {
  Timing result = runs.front();
  for (const Timing& run : runs) {
    if (run.wall < result.wall) result = run;
  }
  return result;
}

// A 3MF model of about `bytes` bytes as slicers write it: a vertex list of a gently curved,
// slightly noisy surface (nine significant digits, as Bambu Studio writes them), then the
// triangles joining neighbouring vertices. Compresses about 6:1 with Deflate, within the range
// real meshes show.
std::string mesh_xml(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n <resources>\n  <object id=\"1\" "
      "type=\"model\">\n   <mesh>\n    <vertices>\n";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto noise = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  const std::size_t columns = 1000;
  const std::size_t vertex_bytes = bytes * 55 / 100;
  std::size_t vertices = 0;
  char line[160];
  while (out.size() < vertex_bytes) {
    double u = static_cast<double>(vertices % columns), v = static_cast<double>(vertices / columns);
    double x = u * 0.173 + noise() * 0.01, y = v * 0.173 + noise() * 0.01;
    double z = 20.0 + 5.0 * std::sin(u * 0.05) * std::cos(v * 0.05) + noise() * 0.001;
    out.append(line, std::snprintf(line, sizeof line, "     <vertex x=\"%.9g\" y=\"%.9g\" z=\"%.9g\"/>\n", x, y, z));
    ++vertices;
  }
  out += "    </vertices>\n    <triangles>\n";
  for (std::size_t t = 0; out.size() < bytes; ++t) {
    std::size_t cell = (t / 2) % ((vertices / columns - 1) * (columns - 1));
    std::size_t a = cell / (columns - 1) * columns + cell % (columns - 1), b = a + 1, c = a + columns, d = c + 1;
    if (t % 2 == 0) {
      out.append(line, std::snprintf(line, sizeof line, "     <triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n", a, b, c));
    } else {
      out.append(line, std::snprintf(line, sizeof line, "     <triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n", b, d, c));
    }
  }
  out +=
      "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\" "
      "transform=\"1 0 0 0 1 0 0 0 1 128 128 10\" printable=\"1\"/>\n </build>\n</model>\n";
  return out;
}

// The usual small entries and the mesh: in the model entry itself, or split over `objects` mesh
// files as Bambu Studio writes a project of several objects (then compressed on both cores).
ZipEntries project(std::size_t model_bytes, std::size_t objects) {
  ZipEntries entries;
  entries.set("[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/"
              "2006/content-types\">\n <Default Extension=\"rels\" ContentType=\"application/"
              "vnd.openxmlformats-package.relationships+xml\"/>\n <Default Extension=\"model\" "
              "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n</Types>\n");
  if (objects <= 1) {
    entries.set(MODEL_NAME, mesh_xml(model_bytes));
  } else {
    entries.set(MODEL_NAME, "<model><resources/><build/></model>\n");
    for (std::size_t i = 1; i <= objects; ++i) {
      entries.set("3D/Objects/object_" + std::to_string(i) + ".model", mesh_xml(model_bytes / objects));
    }
  }
  std::string settings = "{\n";
  for (int i = 0; i < 3000; ++i) settings += "    \"setting_" + std::to_string(i) + "\": \"" + std::to_string(i * 7 % 113) + "\",\n";
  settings += "    \"version\": \"1.9.0.0\"\n}";
  entries.set("Metadata/project_settings.config", settings);
  // A thumbnail: already-compressed bytes do not compress again.
  std::string png = "\x89PNG\r\n\x1a\n";
  std::uint32_t x = 2463534242u;
  while (png.size() < 60000) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    png += static_cast<char>(x);
  }
  entries.set("Metadata/plate_1.png", png);
  return entries;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::uint64_t status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// The child's part: one operation on the archive, printing "seconds cpu_seconds baseline_kb peak_kb".
int child(const std::string& mode, const fs::path& archive_path) {
  std::uint64_t baseline = status_kb("VmRSS:");
  std::uint64_t bytes = 0;
  Timing timing;
  if (mode == "--load-only") {
    timing = timed([&] {
      ZipEntries entries = read_zip_file(archive_path);
      for (const auto& entry : entries) bytes += entry.bytes.size();
    });
  } else if (mode == "--stream-largest-only") {
    timing = timed([&] {
      ZipArchive archive = ZipArchive::open(archive_path);
      std::string largest = archive.names().front();
      for (const std::string& name : archive.names()) {
        if (archive.entry_size(name) > archive.entry_size(largest)) largest = name;
      }
      archive.stream(largest, [&](std::string_view piece) { bytes += piece.size(); });
    });
  } else {
    timing = timed([&] {
      ZipArchive archive = ZipArchive::open(archive_path);
      for (const std::string& name : archive.names()) {
        archive.stream(name, [&](std::string_view piece) { bytes += piece.size(); });
      }
    });
  }
  std::printf("%.4f %.4f %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", timing.wall, timing.cpu, baseline,
              status_kb("VmHWM:"), bytes);
  return 0;
}

struct ChildResult {
  Timing timing;
  double baseline_mb = 0;
  double peak_mb = 0;
};

ChildResult run_child(const std::string& mode, const fs::path& archive_path) {
  std::string command = "'" + fs::canonical("/proc/self/exe").string() + "' " + mode + " '" + archive_path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  ChildResult result;
  unsigned long long baseline = 0, peak = 0, bytes = 0;
  int read = std::fscanf(pipe, "%lf %lf %llu %llu %llu", &result.timing.wall, &result.timing.cpu, &baseline, &peak, &bytes);
  if (pclose(pipe) != 0 || read != 5) throw std::runtime_error("the child failed: " + command);
  result.baseline_mb = baseline / 1024.0;
  result.peak_mb = peak / 1024.0;
  return result;
}

void print_row(const char* what, const Timing& ours, const Timing* theirs, const char* their_name) {
  std::printf("%-8s ours %7.2f s (cpu %6.2f s)", what, ours.wall, ours.cpu);
  if (theirs) {
    std::printf("   %-22s %7.2f s (cpu %6.2f s)   ratio %.2f wall, %.2f cpu", their_name, theirs->wall, theirs->cpu,
                ours.wall / theirs->wall, ours.cpu / theirs->cpu);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]).rfind("--", 0) == 0 && std::string(argv[1]).find("-only") != std::string::npos) {
    return child(argv[1], argv[2]);
  }
  std::size_t model_mb = 300, objects = 1;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--model-mb" && i + 1 < argc) {
      model_mb = std::strtoul(argv[++i], nullptr, 10);
    } else if (option == "--objects" && i + 1 < argc) {
      objects = std::strtoul(argv[++i], nullptr, 10);
    } else if (option == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_zip [--model-mb N (300)] [--objects N (1)] [--repeat N (3)]\n");
      return 2;
    }
  }
  try {
    std::string pattern = (fs::temp_directory_path() / "tolvane-bench-zip-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    const fs::path folder = pattern;
    struct RemovedAtEnd {
      fs::path path;
      ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    } removed_at_end{folder};
    const fs::path ours_path = folder / "ours.3mf", theirs_path = folder / "theirs.3mf", files = folder / "files";

    std::printf("generating a project with %zu MB of mesh in %zu entr%s...\n", model_mb, objects,
                objects > 1 ? "ies" : "y");
    ZipEntries entries = project(model_mb * 1000 * 1000, objects);
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
      total += entry.bytes.size();
      fs::create_directories((files / entry.name).parent_path());
      write_bytes(files / entry.name, entry.bytes);
    }

    std::vector<Timing> write_runs, zip_runs, load_runs, unzip_runs, stream_runs;
    std::string archive;
    for (int run = 0; run < repeat; ++run) {
      archive.clear();
      archive.shrink_to_fit();
      write_runs.push_back(timed([&] { archive = write_zip(entries); }));
      fs::remove(theirs_path);
      zip_runs.push_back(timed_command("cd '" + files.string() + "' && zip -q -X -6 -r '" + theirs_path.string() + "' ."));
    }
    write_bytes(ours_path, archive);
    const std::size_t entry_count = entries.size(), archive_size = archive.size();
    // The readers run with this process's gigabytes given back, as the program would run them.
    entries.clear();
    archive.clear();
    archive.shrink_to_fit();
    ChildResult load, stream_largest;
    for (int run = 0; run < repeat; ++run) {
      ChildResult loaded = run_child("--load-only", ours_path);
      load_runs.push_back(loaded.timing);
      if (run == 0 || loaded.timing.wall <= load.timing.wall) load = loaded;
      unzip_runs.push_back(timed_command("unzip -p '" + ours_path.string() + "' > /dev/null"));
      stream_runs.push_back(run_child("--stream-all-only", ours_path).timing);
    }
    stream_largest = run_child("--stream-largest-only", ours_path);

    std::printf("\nproject: %zu entries, %.1f MB uncompressed; our archive %.1f MB (%.2f:1), zip -6's %.1f MB\n",
                entry_count, total / 1e6, archive_size / 1e6, double(total) / archive_size,
                fs::file_size(theirs_path) / 1e6);
    std::printf("best of %d runs; wall time on this machine's %u cores\n\n", repeat, std::thread::hardware_concurrency());
    Timing write = best(write_runs), zip = best(zip_runs), unzip = best(unzip_runs);
    print_row("write", write, &zip, "zip -6");
    print_row("load", load.timing, &unzip, "unzip -p > /dev/null");
    print_row("stream", best(stream_runs), &unzip, "unzip -p > /dev/null");
    std::printf("\npeak memory: load %.0f MB (process at start %.0f MB); streaming the largest entry (%zu MB) "
                "%.1f MB (process at start %.1f MB)\n",
                load.peak_mb, load.baseline_mb, model_mb / std::max<std::size_t>(objects, 1), stream_largest.peak_mb,
                stream_largest.baseline_mb);
    std::printf("targets: write at or below 1.0 of zip -6: %s; load at or below 1.0 of unzip -p: %s\n",
                write.wall <= zip.wall ? "met" : "NOT met", load.timing.wall <= unzip.wall ? "met" : "NOT met");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_zip: %s\n", error.what());
    return 1;
  }
  return 0;
}
