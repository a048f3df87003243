// Whether a Bambu-format project file is whole, judged by programs outside Tolvane: the checker
// tests/check_bambu_3mf.py (every reference between entries resolves, ids and UUIDs are unique),
// Info-ZIP's `unzip -t` and libxml2's `xmllint`. None of them shares code with Tolvane's reader, so
// a file the writer damaged cannot pass because the reader has the same blind spot.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <vector>

namespace tolvane::testing {

// The checker's problem lines for the file, in its order; empty when the file is whole. A checker
// that cannot run or ends abnormally gives a line saying so, never an empty list.
std::vector<std::string> bambu_file_problems(const std::filesystem::path& file);

// Adds one non-fatal failure, reported at the caller's line, listing every problem the checker,
// `unzip -t` and `xmllint --noout` (over each XML entry) find in the file; nothing when it is
// whole.
void expect_whole_bambu_file(const std::filesystem::path& file,
                             std::source_location where = std::source_location::current());

}  // namespace tolvane::testing
