// The toolpath reader on a generated plain G-code file (500 MB by default) and on its binary
// G-code encoding (heatshrink 12/4 with MeatPack and comments, as PrusaSlicer writes it): MB/s
// and peak memory of each read, each in a child process of its own, against `wc -l` on the same
// file and, when it is installed, the npm package gcode-toolpath building a toolpath from a slice
// of it.
//
//   bench_toolpath [MB] [--node-modules DIR] [--node-mb MB]
//
// The generated files are kept in $TMPDIR/tolvane-bench-toolpath and reused by later runs.
// DIR is a folder holding node_modules/gcode-toolpath (npm install --no-save gcode-toolpath
// there); without it the comparison is left out.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "analysis/binary_gcode.hpp"
#include "analysis/gcode_encoder.hpp"
#include "analysis/sliced_output.hpp"
#include "analysis/toolpath.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Layers of PrusaSlicer-style G-code: markers, features, extrusion lines, travels with
// retraction, arcs and M73 lines, about 30 bytes a line.
void generate_gcode(const fs::path& path, std::size_t megabytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path.string());
  const std::size_t target = megabytes * 1000000;
  const char* features[] = {"External perimeter", "Perimeter", "Internal infill", "Solid infill", "Top solid infill",
                            "Bridge infill", "Gap fill", "Support material"};
  std::string buffer;
  // Flushing happens only between layers once more than 3 MiB has gathered. A layer is roughly 200
  // kB, so the 4 MiB reserved here holds the overshoot without reallocating.
  buffer.reserve(1 << 22);
  char line[160];
  std::size_t written = 0;
  std::size_t total_layers = target / 200000 + 1;
  // snprintf returns the full formatted length even when it truncates, so each format passed to
  // put must fit in the 160 bytes of line; otherwise append would read past the array.
  auto put = [&](int n) { buffer.append(line, static_cast<std::size_t>(n)); };
  // M83 makes extrusion relative: each E below is the amount for that move alone, and the E-.8 and
  // E.8 around a travel cancel out.
  put(std::snprintf(line, sizeof line, "; generated for bench_toolpath\nM73 P0 R%zu\nM83\nG28\nG1 Z0.3 F720\n", total_layers));
  unsigned seed = 12345;
  // A fixed seed and unsigned wraparound give the same sequence on every run, so a given size
  // yields the same moves. The low eight bits of such a generator repeat quickly, hence the shift;
  // results lie in 0 to 65535.
  auto next = [&] { seed = seed * 1103515245u + 12345u; return (seed >> 8) & 0xFFFF; };
  for (std::size_t layer = 0; written + buffer.size() < target; ++layer) {
    double z = 0.2 * static_cast<double>(layer + 1);
    put(std::snprintf(line, sizeof line, ";LAYER_CHANGE\n;Z:%.1f\n;HEIGHT:0.2\nM73 P%zu R%zu\n", z, layer * 100 / total_layers,
                      total_layers - layer));
    // The size is tested again before each feature, so the text passes the target by no more than
    // about one feature and the closing lines.
    for (std::size_t feature = 0; feature < 8 && written + buffer.size() < target; ++feature) {
      // The starting feature rotates with the layer: layer 3 begins with "Solid infill" and wraps
      // round to "Internal infill".
      put(std::snprintf(line, sizeof line, ";TYPE:%s\n", features[(layer + feature) % 8]));
      double x = 50 + next() % 100, y = 50 + next() % 100;
      put(std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f F7200\n", x, y));
      for (int k = 0; k < 800; ++k) {
        double nx = 50 + (next() % 10000) / 100.0, ny = 50 + (next() % 10000) / 100.0;
        // The order of the tests matters where both match: k = 199 satisfies the two, and becomes
        // a travel. Each feature thus gets 20 travels, 28 arcs and 752 straight lines.
        if (k % 40 == 39) {
          put(std::snprintf(line, sizeof line, "G1 E-.8 F2100\nG1 X%.3f Y%.3f F7200\nG1 E.8 F2100\n", nx, ny));
        } else if (k % 25 == 24) {
          put(std::snprintf(line, sizeof line, "G%d X%.3f Y%.3f I%.3f J%.3f E%.5f\n", k % 2 ? 2 : 3, nx, ny,
                            (nx - x) / 2 + 1, (ny - y) / 2 - 1, 0.03 + (next() % 100) / 10000.0));
        } else {
          put(std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f E%.5f\n", nx, ny, 0.02 + (next() % 1000) / 100000.0));
        }
        x = nx;
        y = ny;
      }
    }
    if (buffer.size() > (3 << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      // The bytes move from buffer to written in one step, which keeps their sum, the size tested
      // by both loops, unchanged.
      written += buffer.size();
      buffer.clear();
    }
  }
  buffer += "M73 P100 R0\nM84\n";
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  std::fclose(out);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A Run crosses the pipe as raw bytes, so it must stay trivially copyable: no strings, containers
// or pointers to the child's memory.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child: steadier on a busy machine
  long peak_mb = 0;
  std::size_t segments = 0;
  std::size_t payload_bytes = 0;
};

// `work` in a child process: its time (reported through a pipe) and its peak resident memory.
Run in_child(const std::function<Run()>& work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // If work throws, the child ends without writing; the parent then reads zero bytes and reports
    // the failure.
    Run run = work();
    if (write(fds[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) _exit(2);
    // _exit skips the flushing of stdio buffers. The child inherits any text the parent has
    // printed but not flushed, and a normal exit would print it twice.
    _exit(0);
  }
  // The parent must drop its own write end first, or the read would wait forever for a child that
  // died without writing.
  close(fds[1]);
  Run run;
  ssize_t got = read(fds[0], &run, sizeof run);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 returns the usage of this one child, whereas RUSAGE_CHILDREN would mix in the peaks of
  // earlier ones.
  wait4(pid, &status, 0, &usage);
  if (got != static_cast<ssize_t>(sizeof run) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the measured child failed");
  // Linux gives ru_maxrss in kilobytes: 716800 becomes 700. This and the processor time cover the
  // child's whole life, while seconds covers only what work timed.
  run.peak_mb = usage.ru_maxrss / 1024;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

Run best_of(int times, const std::function<Run()>& work) {
  Run best;
  for (int i = 0; i < times; ++i) {
    Run run = in_child(work);
    // The first run must be taken unconditionally, since the default of zero seconds would beat
    // every real one. The whole Run is kept, so time and memory come from the same child.
    if (i == 0 || run.seconds < best.seconds) best = run;
  }
  return best;
}

Run read_toolpath(const fs::path& path, bool with_payload) {
  auto start = Clock::now();
  tolvane::analysis::Toolpath toolpath = tolvane::analysis::read(path);
  std::size_t payload_bytes = 0;
  if (with_payload) payload_bytes = tolvane::analysis::payload(toolpath).size();
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.segments = toolpath.segments;
  // Without building the payload, its size is computed after the clock stops: 8 bytes, then for
  // each layer 12 plus 17 per segment, padded to a multiple of 4. One layer of 5 segments gives 8
  // + 12 + 85 + 3 = 108.
  if (!with_payload) {
    payload_bytes = 8;
    for (const auto& layer : toolpath.layers) payload_bytes += 12 + 17 * layer.segments() + (4 - layer.segments() % 4) % 4;
  }
  run.payload_bytes = payload_bytes;
  return run;
}

// Returns the shortest wall time, shell start included, or -1 as soon as one run exits with a
// nonzero status.
double time_command(const std::string& command, int times) {
  double best = 0;
  for (int i = 0; i < times; ++i) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (i == 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 500;
  std::size_t node_megabytes = 20;
  std::string node_modules;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--node-modules" && i + 1 < argc) {
      node_modules = argv[++i];
    } else if (arg == "--node-mb" && i + 1 < argc) {
      node_megabytes = static_cast<std::size_t>(std::atol(argv[++i]));
    } else {
      megabytes = static_cast<std::size_t>(std::atol(argv[i]));
    }
  }
  const fs::path folder = fs::temp_directory_path() / "tolvane-bench-toolpath";
  fs::create_directories(folder);
  const fs::path plain = folder / ("plain_" + std::to_string(megabytes) + ".gcode");
  const fs::path binary = folder / ("plain_" + std::to_string(megabytes) + ".bgcode");
  // A file is reused on its name alone, which carries only the size. After a change to the
  // generator or the encoding settings, the folder must be emptied for the change to show.
  if (!fs::exists(plain)) {
    std::printf("generating %s...\n", plain.c_str());
    generate_gcode(plain, megabytes);
  }
  if (!fs::exists(binary)) {
    std::printf("encoding %s (heatshrink 12/4, MeatPack with comments)...\n", binary.c_str());
    std::string text = read_whole(plain);
    std::string encoded = tolvane::testing::encode_bgcode(text, {.compression = 3, .encoding = 2});
    std::ofstream(binary, std::ios::binary).write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  }
  const double plain_mb = static_cast<double>(fs::file_size(plain)) / 1e6;
  const double binary_mb = static_cast<double>(fs::file_size(binary)) / 1e6;
  // The decoded text of the binary file is the plain text with MeatPack's dropped spaces; count it.
  std::size_t decoded_bytes = 0;
  {
    // The block frees this text before any child is forked; pages still resident in the parent
    // would count towards the child's peak.
    std::string encoded = read_whole(binary);
    decoded_bytes = tolvane::analysis::bgcode::gcode_text(std::string_view(encoded)).size();
  }
  const double decoded_mb = static_cast<double>(decoded_bytes) / 1e6;

  std::printf("plain G-code %.1f MB; binary G-code %.1f MB decoding to %.1f MB of text\n", plain_mb, binary_mb, decoded_mb);
  Run plain_run = best_of(3, [&] { return read_toolpath(plain, false); });
  Run binary_run = best_of(3, [&] { return read_toolpath(binary, false); });
  Run plain_payload = best_of(1, [&] { return read_toolpath(plain, true); });
  const double wc = time_command("wc -l '" + plain.string() + "' > /dev/null", 3);

  const double payload_mb = static_cast<double>(plain_run.payload_bytes) / 1e6;
  std::printf("\n%-34s %9s %10s %12s %12s %16s\n", "", "seconds", "MB/s", "MB/s (CPU)", "peak MB", "peak / payload");
  // The caller chooses mb, so the binary row is rated on decoded text, not file size. All rows
  // share the payload size of the plain read.
  auto row = [&](const char* what, const Run& run, double mb) {
    std::printf("%-34s %9.3f %10.1f %12.1f %12ld %16.2f\n", what, run.seconds, mb / run.seconds, mb / run.cpu_seconds,
                run.peak_mb, run.peak_mb / payload_mb);
  };
  row("read plain G-code", plain_run, plain_mb);
  row("read binary G-code (decoded MB/s)", binary_run, decoded_mb);
  row("read plain G-code + payload", plain_payload, plain_mb);
  std::printf("%-34s %9.3f %10.1f\n", "wc -l", wc, plain_mb / wc);
  std::printf("\nsegments %zu, payload %.1f MB; plain read / wc -l time: %.2f\n", plain_run.segments, payload_mb,
              plain_run.seconds / wc);

  if (!node_modules.empty()) {
    // gcode-toolpath reads far slower, so it gets a slice of the same file, cut at a line end.
    const fs::path slice = folder / ("slice_" + std::to_string(node_megabytes) + ".gcode");
    std::string text = read_whole(plain);
    // The search runs backwards from the limit and the newline is kept: with a limit of 4,
    // "aa\nbb\n" is cut to 3 bytes, "aa\n". A limit beyond the end is clamped to the whole text.
    std::size_t cut = text.rfind('\n', std::min(text.size(), node_megabytes * 1000000)) + 1;
    std::ofstream(slice, std::ios::binary).write(text.data(), static_cast<std::streamsize>(cut));
    text.clear();
    // clear alone keeps the capacity, and the children forked below would inherit that memory.
    text.shrink_to_fit();
    const fs::path script = folder / "gcode_toolpath.js";
    std::ofstream(script) << "const Toolpath = require('gcode-toolpath');\n"
                             "let segments = 0;\n"
                             "const t = new Toolpath({ addLine: () => { segments++; }, addArcCurve: () => { segments++; } });\n"
                             "t.loadFromFile(process.argv[2], (err) => { if (err) { console.error(err); process.exit(1); } });\n";
    // The script lies outside the package's folder, so require finds gcode-toolpath only through
    // NODE_PATH.
    const std::string command = "cd '" + node_modules + "' && NODE_PATH='" + node_modules + "/node_modules' node '" +
                                script.string() + "' '" + slice.string() + "'";
    const double node_seconds = time_command(command, 1);
    // Ours includes building the payload, and is timed inside the child; the node figure also
    // covers starting node and loading the package.
    Run ours = best_of(3, [&] { return read_toolpath(slice, true); });
    const double slice_mb = static_cast<double>(cut) / 1e6;
    if (node_seconds < 0) {
      std::printf("\ngcode-toolpath failed to run from %s\n", node_modules.c_str());
    } else {
      std::printf("\ngcode-toolpath on the first %.1f MB: %.2f s (%.1f MB/s); ours with the payload %.3f s; ours %.0f times faster\n",
                  slice_mb, node_seconds, slice_mb / node_seconds, ours.seconds, node_seconds / ours.seconds);
    }
  }
  // The targets are printed for the reader to compare; missing one does not change the exit
  // status.
  std::printf("\ntargets: plain >= 300 MB/s, binary >= 150 MB/s of decoded text, peak < 1.5 x payload, "
              ">= 10 x faster than gcode-toolpath (one core)\n");
  return 0;
}
