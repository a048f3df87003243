// What a slice produced, in the form the report page speaks it: one record that every slicer's
// engine fills.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::slicing {

struct PlateReport {
  std::string id;
  double time_s = 0;
  // (filament number as the engine gives it, grams)
  std::vector<std::pair<std::string, double>> filaments;
  // (feature name, seconds), largest first
  std::vector<std::pair<std::string, double>> features;
  std::vector<std::string> objects;
  std::string warning;
};

struct SliceReport {
  bool ok = false;
  std::optional<long long> return_code;
  std::string error_string;
  std::vector<PlateReport> plates;
  double total_time_s = 0;
  double total_grams = 0;
  // "Plate {id}: {warning}" for every plate with a warning.
  std::vector<std::string> warnings;
  std::string out_dir;
  // Set alone when the run ended before any outcome could be read.
  std::string problem;
};

// The Bambu engine's result file ("result.json") as a report. Throws std::invalid_argument when
// the text is not a JSON object.
SliceReport parse_result(std::string_view raw);

// A duration in words, never as a clock face: "1 second", "2 minutes", "2 hours 44 minutes".
// Halves round to the even neighbour; a number that is not one gives "".
std::string friendly_duration(double seconds);

}  // namespace tolvane::slicing
