// The files a slicer engine produces, read for their G-code: a ".gcode.3mf" archive with one
// "Metadata/plate_<N>.gcode" entry per plate (Bambu Studio, OrcaSlicer and their family), a plain
// ".gcode" file, or a binary ".bgcode" file.
//
// read() streams the G-code into the toolpath reader in pieces (from the archive entry, the file,
// or one binary G-code block at a time), so a plate of hundreds of megabytes never sits in memory
// as text. Every read goes through the FileSystem given. Failures are ProjectErrors in plain words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/toolpath.hpp"
#include "platform/file_system.hpp"

namespace tolvane::analysis {

// The most G-code text read from one plate. The largest real prints are a few hundred megabytes;
// past this the toolpath alone would not fit in a desktop's memory.
inline constexpr std::uint64_t MAX_GCODE_TEXT_BYTES = 4ull << 30;

// The plate numbers (decimal text, in numeric order) that the produced file at `path` holds: the
// plate entries of a ".3mf" archive, or the single plate "1" for any other file.
std::vector<std::string> plates_in_output(const std::filesystem::path& path,
                                          platform::FileSystem& files = platform::system_file_system());

// The G-code text of one plate, as UTF-8 with ill-formed bytes replaced. For an archive, no plate
// (or "" or "0") means the first; any other file is read whole whatever the plate.
std::string gcode_text(const std::filesystem::path& path, const std::optional<std::string>& plate = std::nullopt,
                       platform::FileSystem& files = platform::system_file_system());

// The toolpath of one plate: parse(gcode_text(path, plate)), without holding the text.
Toolpath read(const std::filesystem::path& path, const std::optional<std::string>& plate = std::nullopt,
              platform::FileSystem& files = platform::system_file_system());

}  // namespace tolvane::analysis
