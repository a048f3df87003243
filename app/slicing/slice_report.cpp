/*
 * Turns the text of an engine's result file into a SliceReport, and puts durations into words.
 * Text that is not a JSON object is refused with an exception; past that point reading is
 * tolerant, since the lookup helpers turn absent or wrongly typed values into null or 0 instead of
 * throwing. Totals and warnings are gathered plate by plate in the same pass that fills the
 * plates.
 */
#include "slicing/slice_report.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "text/json_text.hpp"
#include "text/outside_json.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace tolvane::slicing {
namespace {

// Ordered, so that features of equal time keep the engine's order through the stable sort.
using Json = nlohmann::ordered_json;

// A number the engine wrote as a number or as text; 0 when it is neither.
double real_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::optional<double> number = text::plain_number(text::strip_whitespace(value.get<std::string>()));
    return number.value_or(0);
  }
  return 0;
}

// Answers with one shared null when the key is absent or `object` is no object, so callers can
// test the type at once. Otherwise the reference points into `object`, which must outlive it.
const Json& member(const Json& object, const char* name) {
  static const Json none;
  if (!object.is_object()) return none;
  auto found = object.find(name);
  return found == object.end() ? none : *found;
}

std::string counted(long long n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

}  // namespace

SliceReport parse_result(std::string_view raw) {
  if (text::nests_too_deep(raw)) throw std::invalid_argument("the result file nests its values too deep to read");
  // With exceptions off, broken JSON comes back as a discarded value, and the next line reports it
  // the same way as a non-object.
  Json result = Json::parse(raw, nullptr, false);
  if (result.is_discarded() || !result.is_object()) throw std::invalid_argument("the result file is not a JSON object");
  SliceReport report;
  const Json& code = member(result, "return_code");
  if (code.is_number_integer()) report.return_code = code.get<long long>();
  // An empty optional does not equal 0, so a missing or non-integer code leaves the report not ok.
  report.ok = report.return_code == 0;
  report.error_string = text::json_as_text(member(result, "error_string"));
  const Json& plates = member(result, "sliced_plates");
  if (!plates.is_array()) return report;
  for (const Json& entry : plates) {
    PlateReport plate;
    plate.id = text::json_as_text(member(entry, "id"));
    const Json& times = member(entry, "feature_type_times");
    // Features below one second are dropped: 0.9 goes, 1.0 stays.
    if (times.is_object())
      for (const auto& [name, value] : times.items())
        if (real_of(value) >= 1.0) plate.features.emplace_back(name, real_of(value));
    std::stable_sort(plate.features.begin(), plate.features.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const Json& filaments = member(entry, "filaments");
    if (filaments.is_array())
      for (const Json& filament : filaments)
        plate.filaments.emplace_back(text::json_as_text(member(filament, "id")), real_of(member(filament, "total_used_g")));
    const Json& objects = member(entry, "objects");
    if (objects.is_array()) {
      for (const Json& object : objects) {
        std::string name = text::json_as_text(member(object, "name"));
        // A nameless object with id 7 is listed as "object 7".
        plate.objects.push_back(name.empty() ? "object " + text::json_as_text(member(object, "id")) : name);
      }
    }
    // The key must match the file letter for letter; any other spelling would read as null and
    // give 0 seconds.
    plate.time_s = real_of(member(entry, "total_predication"));
    plate.warning = text::strip_whitespace(text::json_as_text(member(entry, "warning_message")));
    report.total_time_s += plate.time_s;
    for (const auto& [slot, grams] : plate.filaments) report.total_grams += grams;
    // This has to come before the plate is moved into the report, because its id and warning are
    // needed here.
    if (!plate.warning.empty()) report.warnings.push_back("Plate " + plate.id + ": " + plate.warning);
    report.plates.push_back(std::move(plate));
  }
  return report;
}

std::string friendly_duration(double seconds) {
  // The bound keeps the conversion to long long within range; NaN and infinity stop here too.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return "";
  const long long whole = static_cast<long long>(std::nearbyint(seconds));
  if (whole < 60) return counted(whole, "second");
  // Rounded from the original seconds, not from `whole`: 90 s is 1.5 and gives 2 minutes, 150 s is
  // 2.5 and also gives 2.
  const long long minutes = static_cast<long long>(std::nearbyint(seconds / 60));
  if (minutes < 60) return counted(minutes, "minute");
  // Works on rounded minutes: 3570 s is 59.5, rounds to 60 and reads "1 hour"; 9840 s is 164 and
  // reads "2 hours 44 minutes".
  std::string text = counted(minutes / 60, "hour");
  if (minutes % 60 != 0) text += " " + counted(minutes % 60, "minute");
  return text;
}

}  // namespace tolvane::slicing
