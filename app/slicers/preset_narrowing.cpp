/*
 * Filters preset names by looking for "@" and a printer model inside them. The printer's name is
 * first reduced to a token or a model name, that becomes the text to search for, and each
 * narrowing function returns the matches, or its whole input when there are none. The functions
 * share no state and work on names alone, so their results depend on nothing but the arguments.
 */
#include "slicers/preset_narrowing.hpp"

#include <algorithm>

namespace tolvane::slicers {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return std::string(without_trailing_blanks(text));
}

std::vector<std::string> containing(const std::vector<std::string>& names, const std::string& needle) {
  std::vector<std::string> kept;
  std::copy_if(names.begin(), names.end(), std::back_inserter(kept),
               [&](const std::string& name) { return name.find(needle) != std::string::npos; });
  return kept;
}

// The names containing `needle`, or nothing when none does (the caller then tries another rule or
// keeps the whole list).
std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& needle) {
  // An empty needle must be caught here: find("") succeeds in every string, so it would count as a
  // match for the whole list and keep callers from falling back.
  return needle.empty() ? std::vector<std::string>{} : containing(names, needle);
}

std::string token_needle(std::string_view printer_name) {
  std::string token = model_token(printer_name);
  return token.empty() ? "" : "@BBL " + token;
}

std::string model_needle(std::string_view printer_name) {
  std::string model = model_name(printer_name);
  return model.empty() ? "" : "@" + model;
}

}  // namespace

std::string model_token(std::string_view printer_name) {
  constexpr std::string_view PREFIX = "Bambu Lab ";
  if (!printer_name.starts_with(PREFIX)) return "";
  std::string_view rest = printer_name.substr(PREFIX.size());
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

// Works backwards from the end: cuts "nozzle", then the number before it, then the blanks between.
// Where a step finds something else, the whole name is returned trimmed, so a name without a
// nozzle tail passes through unchanged.
std::string model_name(std::string_view printer_name) {
  std::string_view rest = without_trailing_blanks(printer_name);
  constexpr std::string_view WORD = "nozzle";
  if (!rest.ends_with(WORD)) return trimmed(printer_name);
  rest = without_trailing_blanks(rest.substr(0, rest.size() - WORD.size()));
  std::size_t start = rest.size();
  while (start > 0 && is_digit(rest[start - 1])) --start;
  if (start == rest.size()) return trimmed(printer_name);
  // For "Creality K2 Plus 0.4", start first stops at the "4"; the point before it sends the scan
  // on over the "0", so the whole "0.4" is cut and not just its decimals.
  if (start > 0 && rest[start - 1] == '.') {
    std::size_t whole = start - 1;
    while (whole > 0 && is_digit(rest[whole - 1])) --whole;
    if (whole == start - 1) return trimmed(printer_name);  // ".4" is no number here
    start = whole;
  }
  // The number must stand apart from the model name: "Printer X10.4 nozzle" has no tail to cut.
  if (start == 0 || !is_blank(rest[start - 1])) return trimmed(printer_name);
  return trimmed(rest.substr(0, start));
}

std::vector<std::string> narrow_by_model_token(std::vector<std::string> names, std::string_view printer_name) {
  std::vector<std::string> kept = matching(names, token_needle(printer_name));
  return kept.empty() ? names : kept;
}

std::vector<std::string> narrow_by_model_name(std::vector<std::string> names, std::string_view printer_name) {
  std::vector<std::string> kept = matching(names, model_needle(printer_name));
  return kept.empty() ? names : kept;
}

// For "Bambu Lab H2C 0.4 nozzle" the first search is "@Bambu Lab H2C"; if no name holds that,
// "@BBL H2C" is tried.
std::vector<std::string> narrow_for_orca_family(std::vector<std::string> names, std::string_view printer_name) {
  std::vector<std::string> kept = matching(names, model_needle(printer_name));
  if (kept.empty()) kept = matching(names, token_needle(printer_name));
  return kept.empty() ? names : kept;
}

std::vector<std::string> narrow_by_printer_model(std::vector<std::string> names, std::string_view model,
                                                 std::string_view variant) {
  if (model.empty()) return names;
  const std::string at_model = "@" + std::string(model);
  std::vector<std::string> kept = containing(names, at_model);
  if (kept.empty()) return names;
  if (variant.empty()) return kept;
  const std::string at_variant = at_model + " " + std::string(variant);
  std::vector<std::string> of_variant;
  // With model "COREONE" and variant "HF0.4", "@COREONE HF0.4" and plain "@COREONE" stay while
  // "@COREONE 0.6" goes. The plain ending is kept because such a preset names no variant.
  std::copy_if(kept.begin(), kept.end(), std::back_inserter(of_variant), [&](const std::string& name) {
    return name.ends_with(at_variant) || name.ends_with(at_model);
  });
  return of_variant.empty() ? kept : of_variant;
}

}  // namespace tolvane::slicers
