// The diagnostics log: the record of what Tolvane did, one dated line per event, written for a
// screen reader and kept small.
//
// Two rules govern it: writing never breaks the caller (every failure of the file system is
// swallowed and the event is lost), and the file never grows past MAX_BYTES for long (the older
// half of its lines is dropped and a marker line put at the top).
//
// There is no lock: every event opens, appends one chunk and closes, so concurrent writers do not
// interleave within a line. A trim that races with an append may lose that event.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::stores::diagnostics {

inline constexpr std::size_t MAX_BYTES = 400000;
inline constexpr const char* TRIM_MARKER = "(older diagnostics entries were dropped to keep this file small)";

// "diagnostics.log" beside the configuration file.
std::filesystem::path log_path();

// Appends "YYYY-MM-DD HH:MM:SS  {text}" as one line.
void log(std::string_view text) noexcept;

// Refusals of requests from outside Tolvane's window: any program on the computer can cause them, as
// many as it likes, so they may not push the rest of the log out through the trim. Each line is
// cut to MAX_REFUSAL_CHARACTERS, and at most MAX_REFUSALS_PER_MINUTE are written in a minute; the
// first refusal after a minute in which some were left out is preceded by a line saying how many.
inline constexpr std::size_t MAX_REFUSAL_CHARACTERS = 300;
inline constexpr int MAX_REFUSALS_PER_MINUTE = 20;
void log_refusal(std::string_view text) noexcept;
// The same at the time `now` (tests).
void log_refusal(std::string_view text, std::chrono::steady_clock::time_point now) noexcept;

// Appends "UNEXPECTED ERROR - {context}" followed by the error's type, message and call trace,
// one detail line per line, each indented by four spaces. Call it inside the catch block, so the
// trace shows where the error was caught. `context` names what the program was doing, for example
// "showing a page (/files)".
void log_exception(std::string_view context, const std::exception& error) noexcept;
// The same for an exception of any type, such as a caught `...`.
void log_exception(std::string_view context, std::exception_ptr error) noexcept;

// The last `max_lines` lines, oldest first, joined with line feeds; empty when there is no file
// or it cannot be read.
std::string read_recent(std::size_t max_lines = 200) noexcept;

// Empties the file; a failure is ignored.
void clear() noexcept;

}  // namespace tolvane::stores::diagnostics
