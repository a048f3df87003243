/*
 * Numbers copies by reducing a name to its base, finding the highest copy number among existing
 * names with that base, and counting up from there. Numbers stay decimal text throughout, so
 * comparison and increment work on characters and cannot overflow.
 */
#include "project/copy_names.hpp"

#include <optional>

namespace tolvane::project {
namespace {

constexpr std::string_view COPY_OPEN = " (copy ";

// The digits k of a name "<base> (copy <k>)", leading zeros dropped ("0" stays); nothing for a
// name of another form.
std::optional<std::string> copy_number(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return std::nullopt;
  name.remove_prefix(base.size());
  if (!name.starts_with(COPY_OPEN) || !name.ends_with(')')) return std::nullopt;
  // The opening text ends in a space, so the closing bracket lies beyond it and this length cannot
  // underflow.
  std::string_view digits = name.substr(COPY_OPEN.size(), name.size() - COPY_OPEN.size() - 1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return std::string(digits);
}

// Compares two digit strings without leading zeros as numbers.
bool less_number(const std::string& a, const std::string& b) {
  // The longer string is the larger number, so "10" beats "9"; this holds only because copy_number
  // drops leading zeros.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void add_one(std::string& digits) {
  for (auto at = digits.rbegin(); at != digits.rend(); ++at) {
    if (*at != '9') {
      ++*at;
      return;
    }
    *at = '0';
  }
  // Reached only when every digit was 9: "99" has become "00" and now turns into "100".
  digits.insert(digits.begin(), '1');
}

}  // namespace

std::string copy_base(std::string_view name) {
  // Only the last suffix comes off: "Vase (copy 2) (copy 3)" has the base "Vase (copy 2)".
  const std::size_t open = name.rfind(COPY_OPEN);
  if (open == std::string_view::npos) return std::string(name);
  const std::string_view base = name.substr(0, open);
  return copy_number(name, base) ? std::string(base) : std::string(name);
}

std::vector<std::string> copy_names(std::string_view name, int count, const std::vector<std::string>& existing) {
  const std::string base = copy_base(name);
  std::string next = "0";
  for (const std::string& other : existing)
    if (std::optional<std::string> k = copy_number(other, base); k && less_number(next, *k)) next = *k;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    add_one(next);
    names.push_back(base + std::string(COPY_OPEN) + next + ")");
  }
  return names;
}

}  // namespace tolvane::project
