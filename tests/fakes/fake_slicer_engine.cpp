// A stand-in for a slicer's command-line engine. It records how it was called (its arguments, the
// folder it was started in and whether its standard input was empty) in "fake-engine-call.txt" in
// its working folder, then acts out the scenario named in TOLVANE_FAKE_ENGINE:
//   good          a two-plate result and the printable file (the default)
//   engine_error  a result saying the engine refused, no printable file
//   no_result     nothing at all
//   not_json      a result file that is not JSON
//   no_printable  a good result but no printable file
//   long_run      sleeps for a minute (for cancels and time limits)
//   flood         50 MB of output, then as good
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

const char* const GOOD_RESULT = R"({
  "return_code": 0,
  "error_string": "",
  "sliced_plates": [
    {"id": 1, "total_predication": 3725.4, "warning_message": "",
     "feature_type_times": {"Outer wall": 1200.5, "Inner wall": 900, "Ironing": 0.4, "Sparse infill": 900},
     "filaments": [{"id": 1, "total_used_g": 12.34}, {"id": 2, "total_used_g": 1.5}],
     "objects": [{"id": 2, "name": "Bracket"}, {"id": 4, "name": ""}]},
    {"id": 2, "total_predication": 600, "warning_message": "  Floating regions were found. ",
     "feature_type_times": {},
     "filaments": [{"id": 1, "total_used_g": 3}],
     "objects": [{"id": 6, "name": "Clip"}]}
  ]
})";

void write(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
  std::string call;
  for (int i = 0; i < argc; ++i) call += std::string("arg=") + argv[i] + "\n";
  call += "cwd=" + std::filesystem::current_path().string() + "\n";
  char byte;
  call += std::string("stdin=") + (::read(0, &byte, 1) == 0 ? "empty" : "not-empty") + "\n";
  write("fake-engine-call.txt", call);

  const char* chosen = std::getenv("TOLVANE_FAKE_ENGINE");
  const std::string scenario = chosen ? chosen : "good";
  // The output name follows --export-3mf.
  std::string out_name;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--export-3mf") out_name = argv[i + 1];

  if (scenario == "long_run") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (scenario == "no_result") return 0;
  if (scenario == "not_json") {
    write("result.json", "this is not JSON");
    return 0;
  }
  if (scenario == "engine_error") {
    write("result.json", R"({"return_code": -2, "error_string": "Nothing to be sliced: no object is on a plate."})");
    return 127;  // the window program's exit code means nothing
  }
  if (scenario == "flood") {
    std::string line(1023, 'x');
    line += '\n';
    for (int i = 0; i < 50 * 1024; ++i) std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  write("result.json", GOOD_RESULT);
  if (scenario != "no_printable" && !out_name.empty()) write(out_name, "PK printable");
  return 0;
}
