// What PrusaSlicer's engine tells about a slice: it writes its estimate, the filament used and the
// objects into the G-code file itself (comment lines in ASCII G-code, metadata blocks in binary
// G-code) and says why it refused in its log. The report of a PrusaSlicer slice is read from these.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "slicing/slice_report.hpp"

namespace tolvane::slicing::prusa {

// Metadata key -> value; the first value met for a key is kept.
using Metadata = std::map<std::string, std::string, std::less<>>;

// The report of the sliced file at `path`, binary or ASCII by its first four bytes. The file is
// read in pieces (ASCII) or only at its metadata blocks (binary), so its size does not matter.
// Throws ProjectError when it cannot be read or its metadata is damaged.
SliceReport parse_output(const std::filesystem::path& path);

// The "key=value" lines of a binary G-code file's metadata blocks. Throws ProjectError ("not a
// binary G-code file" without the magic, or the damage found).
Metadata bgcode_metadata(std::string_view data);
// The "; key = value" comment lines of ASCII G-code.
Metadata ascii_metadata(std::string_view data);

// Seconds in "1h 35m 19s" or "2d 3h"; 0 for an empty text.
double parse_duration(std::string_view text);

// The one-plate report the metadata gives.
SliceReport report_from_metadata(const Metadata& metadata);

// The engine's own sentence for why it stopped: the last line of its log that is not the command,
// a progress line or an export notice; else a sentence of Tolvane's naming the exit code.
std::string extract_error(const std::filesystem::path& log_path, int return_code);

}  // namespace tolvane::slicing::prusa
