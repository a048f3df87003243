// PrusaSlicer's preset library over a bundle ten times the size of Debian's PrusaResearch.ini:
// ten copies of it, each copy's sections and parents renamed, written to the temporary folder at
// start. The target is a cold read (a new library: read the file, parse it, list a scope) under
// 30 ms. Where Debian's bundle is missing, a generated one of the same shape stands in.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "prusa/ini_text.hpp"
#include "prusa/prusa_presets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

const fs::path DEBIAN_BUNDLE = "/usr/share/PrusaSlicer/profiles/PrusaResearch.ini";
constexpr int COPIES = 10;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// About 380 KB in the shape of a vendor bundle: abstract parents, chains, long G-code values.
std::string generated_bundle() {
  std::string text = "[vendor]\nname = Generated\n";
  for (const char* kind : {"print", "filament", "printer"}) {
    text += std::string("[") + kind + ":*common*]\n";
    for (int k = 0; k < 80; ++k) text += "common_" + std::to_string(k) + " = " + std::to_string(k * 7) + "\n";
  }
  for (int i = 0; i < 460; ++i) {
    const char* kind = i < 100 ? "print" : i < 400 ? "filament" : "printer";
    text += std::string("[") + kind + ":Preset " + std::to_string(i) + "]\ninherits = *common*\n";
    if (kind == std::string_view("printer"))
      text += "printer_technology = FFF\nprinter_model = M" + std::to_string(i % 9) + "\n";
    for (int k = 0; k < 12; ++k)
      text += "setting_" + std::to_string(k) + " = " + std::to_string(i * 13 + k) + ";0.4;\"quoted text\"\n";
  }
  return text;
}

// " ~{copy}" after every section name and every parent named in "inherits", so each copy is a
// whole bundle of its own.
std::string renamed_copy(std::string_view text, int copy) {
  const std::string suffix = " ~" + std::to_string(copy);
  std::string out;
  out.reserve(text.size() + text.size() / 20);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    std::string_view ending = line.substr(body.size());
    if (body.starts_with('[') && body.ends_with(']') && body.find(':') != std::string_view::npos) {
      out.append(body.substr(0, body.size() - 1)).append(suffix).append("]").append(ending);
    } else if (body.starts_with("inherits = ") && body.size() > 11) {
      out += "inherits = ";
      std::string_view parents = body.substr(11);
      while (!parents.empty()) {
        std::size_t semicolon = parents.find(';');
        out.append(parents.substr(0, semicolon)).append(suffix);
        if (semicolon == std::string_view::npos) break;
        out += ";";
        parents.remove_prefix(semicolon + 1);
      }
      out.append(ending);
    } else {
      out.append(line);
    }
  }
  return out;
}

// The large bundle as the slicer's updated copy in a user root of its own, removed at exit.
struct LargeBundle {
  LargeBundle() {
    std::string one = fs::exists(DEBIAN_BUNDLE) ? read_text(DEBIAN_BUNDLE) : generated_bundle();
    for (int copy = 0; copy < COPIES; ++copy) text += copy == 0 ? one : renamed_copy(one, copy);
    user_root = fs::temp_directory_path() / ("tolvane-bench-prusa-presets-" + std::to_string(::getpid()));
    fs::create_directories(user_root / "vendor");
    std::ofstream(user_root / "vendor" / "PrusaResearch.ini", std::ios::binary) << text;
  }
  ~LargeBundle() {
    std::error_code ignored;
    fs::remove_all(user_root, ignored);
  }

  prusa::PrusaPresetLibrary library() const {
    return prusa::PrusaPresetLibrary([root = user_root] { return std::optional<fs::path>(root); });
  }

  std::string text;
  fs::path user_root;
};

const LargeBundle& large_bundle() {
  static const LargeBundle bundle;
  return bundle;
}

// The INI scan alone, over text already in memory.
void prusa_bundle_scan(benchmark::State& state) {
  const std::string& text = large_bundle().text;
  for (auto _ : state) {
    prusa::IniText ini{std::string(text)};
    benchmark::DoNotOptimize(ini.sections().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bundle_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(prusa_bundle_scan)->Unit(benchmark::kMillisecond);

// The target: a library that has read nothing yet lists the print presets (the file comes from
// the system's page cache, as it does on a second start of the program).
void prusa_bundle_cold_list(benchmark::State& state) {
  const LargeBundle& bundle = large_bundle();
  std::size_t listed = 0;
  for (auto _ : state) {
    prusa::PrusaPresetLibrary library = bundle.library();
    listed = library.list_presets("", "process").size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bundle.text.size()));
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(prusa_bundle_cold_list)->Unit(benchmark::kMillisecond);

// The first printer list also works out each printer's technology, model and variant from its
// chain, once per snapshot.
void prusa_bundle_cold_list_printers(benchmark::State& state) {
  const LargeBundle& bundle = large_bundle();
  std::size_t listed = 0;
  for (auto _ : state) {
    prusa::PrusaPresetLibrary library = bundle.library();
    listed = library.list_presets("", "machine", {}).size();
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(prusa_bundle_cold_list_printers)->Unit(benchmark::kMillisecond);

// Every later list: a look at the file's time and size, then the snapshot.
void prusa_bundle_warm_list_printers(benchmark::State& state) {
  prusa::PrusaPresetLibrary library = large_bundle().library();
  std::size_t listed = library.list_presets("", "machine", {}).size();
  for (auto _ : state) listed = library.list_presets("", "machine", {}).size();
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(prusa_bundle_warm_list_printers)->Unit(benchmark::kMillisecond);

void prusa_bundle_warm_resolve(benchmark::State& state) {
  prusa::PrusaPresetLibrary library = large_bundle().library();
  const std::string name = library.list_presets("", "machine", {}).back();
  for (auto _ : state) benchmark::DoNotOptimize(library.resolve_preset("", "machine", name));
}
BENCHMARK(prusa_bundle_warm_resolve)->Unit(benchmark::kMicrosecond);

// The first scope question of a new library: the read, the parse and the key index.
void prusa_bundle_cold_scope_of(benchmark::State& state) {
  const LargeBundle& bundle = large_bundle();
  for (auto _ : state) {
    prusa::PrusaPresetLibrary library = bundle.library();
    benchmark::DoNotOptimize(library.scope_of("", "first_layer_temperature"));
  }
}
BENCHMARK(prusa_bundle_cold_scope_of)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
