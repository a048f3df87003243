/*
 * Reduces a version text or application stamp to a two-part series such as "2.9" and words a
 * caution when that series is not among the verified ones. unverified_note does the comparing and
 * wording; each slicer's class supplies its verified list and a series function that reads its own
 * kind of stamp. An empty series means that no version could be read, and then no caution is
 * given. The spelling series returns must match that of the verified list, since the two are
 * compared as text.
 */
#include "slicers/version_cautions.hpp"

#include <algorithm>
#include <optional>

#include "text/utf8.hpp"

namespace tolvane::slicers {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_lower(text.substr(0, prefix.size())) == text::ascii_lower(prefix);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first two "."-separated parts when both are decimal digits only.
std::optional<std::pair<std::string_view, std::string_view>> two_numbers(std::string_view text) {
  std::size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view major = text.substr(0, first_dot);
  std::string_view rest = text.substr(first_dot + 1);
  std::string_view minor = rest.substr(0, rest.find('.'));
  if (!all_digits(major) || !all_digits(minor)) return std::nullopt;
  return std::pair{major, minor};
}

// Digits read as a whole number and written back without leading zeros.
std::string whole(std::string_view digits) {
  // Works on characters, so a long run of digits cannot overflow: "08" becomes "8" and "00"
  // becomes "0".
  std::size_t start = digits.find_first_not_of('0');
  return start == std::string_view::npos ? "0" : std::string(digits.substr(start));
}

std::string as_whole_numbers(std::string_view text) {
  auto numbers = two_numbers(text);
  return numbers ? whole(numbers->first) + "." + whole(numbers->second) : "";
}

std::string trimmed(std::string_view text) { return text::strip_whitespace(text); }

}  // namespace

std::string VersionCaution::unverified_note(std::string_view version_or_app, std::string_view what) const {
  std::string found = series(version_or_app);
  if (found.empty() || std::find(verified_series_.begin(), verified_series_.end(), found) != verified_series_.end())
    return "";
  return std::string(what) + " comes from " + product_ + " version " + found +
         ", which Tolvane has not been verified against yet (verified: " + verified_text_ +
         "). Everything is still checked structurally on every save, but if a value looks wrong, stop and report it.";
}

BambuCompat::BambuCompat() : VersionCaution({"02.08"}, "Bambu Studio 2.8", "Bambu Studio") {}

// Leading zeros are kept here, unlike in the other classes, because the verified series is spelled
// "02.08": "BambuStudio-02.08.01" gives "02.08". Going through as_whole_numbers would give "2.8",
// which would not match it.
std::string BambuCompat::series(std::string_view version_or_app) const {
  std::string text = trimmed(version_or_app);
  std::string_view rest = text;
  // 12 is the length of "bambustudio-" and must change with it.
  if (starts_with_ignoring_case(rest, "bambustudio-")) rest.remove_prefix(12);
  auto numbers = two_numbers(rest);
  return numbers ? std::string(numbers->first) + "." + std::string(numbers->second) : "";
}

CrealityCompat::CrealityCompat() : VersionCaution({"7.2"}, "Creality Print 7.2", "Creality Print") {}

std::string CrealityCompat::series(std::string_view version_or_app) const {
  std::string text = trimmed(version_or_app);
  std::string_view rest = text;
  if (starts_with_ignoring_case(rest, "creality_print")) {
    std::size_t blank = rest.find(' ');
    // "Creality_Print V7.2.0" is cut after the blank and loses its "V", giving "7.2". A stamp
    // without a blank leaves nothing to read, so the series is empty.
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    while (!rest.empty() && (rest.front() == 'V' || rest.front() == 'v')) rest.remove_prefix(1);
  }
  return as_whole_numbers(rest);
}

PrusaCompat::PrusaCompat() : VersionCaution({"2.9"}, "PrusaSlicer 2.9", "PrusaSlicer") {}

std::string PrusaCompat::series(std::string_view version_or_app) const {
  std::string text = trimmed(version_or_app);
  std::string_view view = text;
  const std::string_view name = "PrusaSlicer";
  // The name may stand anywhere in the text and more than once. An occurrence not followed by a
  // separator, digits, a point and digits is passed over for the next. "made by PrusaSlicer
  // 2.9.1+x" gives "2.9".
  for (std::size_t at = view.find(name); at != std::string_view::npos; at = view.find(name, at + 1)) {
    std::size_t i = at + name.size();
    std::size_t separators = 0;
    while (i < view.size() && (view[i] == ' ' || view[i] == '-')) ++i, ++separators;
    if (separators == 0) continue;
    std::size_t major_end = i;
    while (major_end < view.size() && view[major_end] >= '0' && view[major_end] <= '9') ++major_end;
    if (major_end == i || major_end >= view.size() || view[major_end] != '.') continue;
    std::size_t minor_end = major_end + 1;
    while (minor_end < view.size() && view[minor_end] >= '0' && view[minor_end] <= '9') ++minor_end;
    if (minor_end == major_end + 1) continue;
    return whole(view.substr(i, major_end - i)) + "." + whole(view.substr(major_end + 1, minor_end - major_end - 1));
  }
  // Reached when no occurrence carried a version, which includes a bare "2.9.1".
  return as_whole_numbers(view);
}

FamilyCompat::FamilyCompat(std::string display_name, std::vector<std::string> verified_series, std::string verified_text,
                           VersionMarker marker)
    : VersionCaution(std::move(verified_series), std::move(verified_text), std::move(display_name)),
      marker_(std::move(marker)) {}

// Both kinds of marker are compared with letter case, and a text without the marker gives an empty
// series. substr shortens its range on a short text, so no length check is needed.
std::string FamilyCompat::series(std::string_view version_or_app) const {
  std::string text = trimmed(version_or_app);
  std::string_view rest = text;
  if (marker_.kind == VersionMarker::Kind::metadata) {
    std::string prefix = marker_.marker + "-";
    if (rest.substr(0, prefix.size()) != prefix) return "";
    rest.remove_prefix(prefix.size());
  } else {
    if (rest.substr(0, marker_.marker.size()) != marker_.marker) return "";
    // A marker such as "BambuStudio-1." includes the major number, so just the name is removed:
    // "BambuStudio-1.4.2" leaves "1.4.2" and gives "1.4". Cutting the whole marker would lose the
    // "1".
    const std::string_view bambu = "BambuStudio-";
    if (rest.substr(0, bambu.size()) == bambu) rest.remove_prefix(bambu.size());
  }
  return as_whole_numbers(rest);
}

}  // namespace tolvane::slicers
