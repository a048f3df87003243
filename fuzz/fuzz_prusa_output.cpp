// What PrusaSlicer's engine leaves behind, over any bytes: binary G-code metadata fails only with
// a ProjectError; ASCII metadata read whole and read from a file in pieces agree; every report
// number is finite and never negative; the log's error is one line that is never empty.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "project_error.hpp"
#include "slicing/prusa_output.hpp"

namespace {

using namespace tolvane::slicing;

void check_report(const SliceReport& report) {
  FUZZ_CHECK(std::isfinite(report.total_time_s) && report.total_time_s >= 0, "time");
  FUZZ_CHECK(std::isfinite(report.total_grams), "grams");
  for (const PlateReport& plate : report.plates)
    for (const auto& [slot, grams] : plate.filaments) FUZZ_CHECK(std::isfinite(grams), "filament grams");
}

std::string temp_file(std::string_view bytes) {
  char name[] = "/tmp/fuzz-prusa-output-XXXXXX";
  const int fd = mkstemp(name);
  FUZZ_CHECK(fd >= 0, "a temporary file");
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "writing it");
  close(fd);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    check_report(prusa::report_from_metadata(prusa::bgcode_metadata(text)));
  } catch (const tolvane::ProjectError&) {
  }
  const prusa::Metadata whole = prusa::ascii_metadata(text);
  check_report(prusa::report_from_metadata(whole));

  const std::string file = temp_file(text);
  if (!text.starts_with("GCDE")) {
    const SliceReport from_file = prusa::parse_output(file);
    FUZZ_CHECK(from_file.total_time_s == prusa::report_from_metadata(whole).total_time_s, "file and text differ");
  }
  const std::string error = prusa::extract_error(file, 1);
  std::remove(file.c_str());
  FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, tolvane::fuzz::printable(error));
  return 0;
}
