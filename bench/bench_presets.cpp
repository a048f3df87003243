// The preset library over a generated library of 3,000 preset files: learning the key-to-scope map
// (target under 2 s) and a warm resolve of a three-level chain (target under 5 ms).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "project/profiles.hpp"

namespace fs = std::filesystem;

namespace {

// Keys within one file stay distinct because keys is below 900: seed 9 with 60 keys writes
// setting_63 to setting_122.
void write_preset(const fs::path& path, const std::string& inherits, int keys, int seed) {
  std::ofstream out(path);
  out << "{\n    \"type\": \"process\",\n    \"instantiation\": \"true\",\n";
  if (!inherits.empty()) out << "    \"inherits\": \"" << inherits << "\",\n";
  for (int k = 0; k < keys; ++k) out << "    \"setting_" << (seed * 7 + k) % 900 << "\": \"" << k << "\",\n";
  // The name goes last, without a comma, so the object stays valid JSON even with no parent and no
  // keys.
  out << "    \"name\": \"" << path.stem().string() << "\"\n}";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // The process id keeps simultaneous runs out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("tolvane-bench-presets-" + std::to_string(::getpid()));
  fs::path library = root / "slicer" / "resources" / "profiles" / "BBL";
  for (const char* scope : {"process", "filament", "machine"}) fs::create_directories(library / scope);
  for (int i = 0; i < 3000; ++i) {
    const char* scope = i % 3 == 0 ? "process" : i % 3 == 1 ? "filament" : "machine";
    // Stepping back by 3 keeps the parent in the same scope, since i % 3 is unchanged.
    std::string inherits = i >= 6 ? "preset " + std::to_string(i - 3) : "";
    // Three consecutive numbers in every 50 get no parent, one per scope, which bounds the chains:
    // 51 is a root and 54 inherits from it.
    write_preset(library / scope / ("preset " + std::to_string(i) + ".json"), i % 50 < 3 ? "" : inherits, 60, i);
  }
  std::string exe = (root / "slicer" / "bambu-studio").string();
  std::ofstream(exe).put('\n');
  tolvane::project::JsonPresetLibrary presets("BBL", [] { return std::optional<fs::path>(); });

  auto start = std::chrono::steady_clock::now();
  // Must be the first question to this new library, or the timing would miss the learning.
  std::string scope = presets.scope_of(exe, "setting_17");
  double learn = seconds_since(start);
  start = std::chrono::steady_clock::now();
  // Preset 9 inherits from 6, and 6 from 3, which has no parent: three levels.
  presets.resolve_preset(exe, "process", "preset 9");  // first: lists the folder
  double cold = seconds_since(start);
  start = std::chrono::steady_clock::now();
  const int runs = 100;
  for (int i = 0; i < runs; ++i) presets.resolve_preset(exe, "process", "preset 9");
  // The mean over all the runs, not the best one.
  double warm = seconds_since(start) / runs;
  std::printf("scope map over 3000 files: %.3f s (target under 2 s); setting_17 is %s\n", learn, scope.c_str());
  std::printf("first resolve (lists the folder): %.1f ms\n", cold * 1000);
  std::printf("warm resolve of a three-level chain: %.2f ms (target under 5 ms)\n", warm * 1000);
  fs::remove_all(root);
  return 0;
}
