/*
 * Decides when the donation dialog may show, from two times kept as text in the configuration.
 * Both are read through stored and parse_local and written through format_local, so a missing
 * value and a malformed one look the same to the callers. note_first_run has to record a start
 * before due can return true; rest then moves the next date forward. Changes are made only to the
 * Config passed in, and saving it is left to the caller.
 */
#include "stores/support_reminder.hpp"

#include <charconv>


namespace tolvane::stores::support_reminder {
namespace {

using namespace std::chrono;

// Takes exactly `count` ASCII digits, so a sign or a space inside a field fails. The widest field
// asked for is the four-digit year, which an int holds easily.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<LocalTime> stored(const Config& config, std::string_view key) {
  auto found = config.find(key);
  if (found == config.end() || !found->is_string()) return std::nullopt;
  return parse_local(found->get<std::string>());
}

}  // namespace

std::string format_local(LocalTime when) {
  // Flooring, unlike a plain cast, rounds down for times before 1970 too, so the time of day left
  // over is never negative.
  local_days day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss time{when - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<LocalTime> parse_local(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, the form this program writes; a space in place of the T is read too.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // The fields can each be in range and still name no day: 2026-02-30 is refused here.
  if (!date.ok()) return std::nullopt;
  return local_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

bool note_first_run(Config& config, LocalTime now) {
  // A readable date is never overwritten, or the waiting week would start again at every launch.
  if (stored(config, FIRST_RUN_KEY)) return false;
  config[std::string(FIRST_RUN_KEY)] = format_local(now);
  return true;
}

bool due(const Config& config, LocalTime now) {
  std::optional<LocalTime> first_run = stored(config, FIRST_RUN_KEY);
  // With a first run at 2026-12-01T09:30:00 the earliest yes comes at 2026-12-08T09:30:00 exactly.
  // Without a readable first run the answer is no.
  if (!first_run || now < *first_run + days{FIRST_ASK_DAYS}) return false;
  std::optional<LocalTime> next = stored(config, CONFIG_KEY);
  // No readable next date means no rest is in force, so the dialog is due.
  return !next || now >= *next;
}

Config& rest(Config& config, LocalTime now) {
  config[std::string(CONFIG_KEY)] = format_local(now + days{REST_DAYS});
  return config;
}

std::string_view address_for_people() {
  std::string_view address = URL;
  if (std::size_t scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return address;
}

}  // namespace tolvane::stores::support_reminder
