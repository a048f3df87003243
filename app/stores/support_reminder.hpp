// The support reminder's schedule. A small dialog on the home page (web/support_dialog.hpp) asks,
// rarely, whether the user would like to support Tolvane with a donation. Never before a week after
// the first start, then at most once a month: each answer (and Escape) rests it for thirty days. Nothing is tracked; the
// only thing that leaves the machine is the one click that opens the donation page in the browser.
//
// Both dates are kept in the configuration as local wall-clock times ("2026-12-15T09:30:00"); the
// clock is passed in, so that the schedule can be tested.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "stores/config_store.hpp"

namespace tolvane::stores::support_reminder {

inline constexpr int FIRST_ASK_DAYS = 7;
inline constexpr int REST_DAYS = 30;
inline constexpr std::string_view FIRST_RUN_KEY = "first_run";
inline constexpr std::string_view CONFIG_KEY = "coffee_next_due";
// The donation page, opened in the user's default browser.
inline constexpr std::string_view URL = "https://www.buymeacoffee.com/tolvane";

using LocalTime = std::chrono::local_seconds;

// "2026-12-15T09:30:00".
std::string format_local(LocalTime when);
// The time a configuration value holds, or nothing when it is not one (such a value counts as
// missing).
std::optional<LocalTime> parse_local(std::string_view text);

// Records the first start when it is missing or unreadable and returns true (the caller saves).
bool note_first_run(Config& config, LocalTime now);
// Whether the dialog shows now.
bool due(const Config& config, LocalTime now);
// Rests the dialog for REST_DAYS from now.
Config& rest(Config& config, LocalTime now);

// The donation page's address without its scheme, as the page speaks it.
std::string_view address_for_people();

}  // namespace tolvane::stores::support_reminder
