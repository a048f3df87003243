/*
 * Finds one plate's G-code in an archive, a binary file or a plain file and passes it on in
 * pieces. The file extension picks out archives, and the first four bytes then tell binary from
 * plain. Both gcode_text(), which collects the pieces, and read(), which feeds them to a
 * ToolpathParser, go through stream_plate(), so one size limit covers both. Zip errors and system
 * errors met while opening or reading are turned into ProjectError on the way.
 */
#include "analysis/sliced_output.hpp"

#include <algorithm>
#include <string_view>

#include "analysis/binary_gcode.hpp"
#include "project/project_text.hpp"
#include "project_error.hpp"
#include "text/utf8.hpp"
#include "zip/archive.hpp"

namespace tolvane::analysis {

namespace {

constexpr std::size_t READ_PIECE_BYTES = 4 << 20;

// Only the last extension counts, in any letter case, so "part.gcode.3mf" is an archive; the
// content is not looked at.
bool is_archive(const std::filesystem::path& path) {
  std::string suffix = path.extension().string();
  return text::ascii_lower(suffix) == ".3mf";
}

// Numeric order of digit strings of any length.
bool numerically_before(const std::string& a, const std::string& b) {
  // Once leading zeros are gone, the longer string is the larger number, and equal lengths compare
  // correctly as text: "9" comes before "10". The last digit is kept, so "00" becomes "0" and not
  // an empty string.
  std::string_view x = a, y = b;
  while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
  while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

zip::ZipArchive open_archive(const std::filesystem::path& path, platform::FileSystem& files) {
  try {
    return zip::ZipArchive::open(path, {}, files);
  } catch (const zip::ZipError& e) {
    throw ProjectError(e.what());
  }
}

std::vector<std::string> archive_plates(const zip::ZipArchive& archive) {
  std::vector<std::string> plates;
  for (const std::string& name : archive.names()) {
    std::string_view digits = project::plate_gcode_digits(name);
    if (!digits.empty()) plates.emplace_back(digits);
  }
  // "1" and "01" rank as equal, and the stable sort leaves them in archive order.
  std::stable_sort(plates.begin(), plates.end(), numerically_before);
  return plates;
}

// The entry name of the asked plate of an archive.
std::string plate_entry(const zip::ZipArchive& archive, const std::optional<std::string>& plate) {
  std::vector<std::string> plates = archive_plates(archive);
  if (plates.empty()) throw ProjectError("The sliced file holds no G-code.");
  std::string chosen = plates.front();
  // The asked plate is matched as exact text, so "01" does not find plate "1". Without a choice
  // the first in numeric order is used.
  if (plate && !plate->empty() && *plate != "0") {
    if (std::find(plates.begin(), plates.end(), *plate) == plates.end())
      throw ProjectError("The sliced file holds no plate " + *plate + ".");
    chosen = *plate;
  }
  return project::plate_gcode_entry(chosen);
}

platform::FileReader open_file(const std::filesystem::path& path, platform::FileSystem& files) {
  try {
    return platform::FileReader(files, path);
  } catch (const std::system_error& failure) {
    throw ProjectError("The sliced file " + path.filename().string() + " cannot be opened: " + failure.code().message() +
                       ".");
  }
}

// Reads the file's next piece, saying which file could not be read.
std::size_t read_piece(platform::FileReader& file, const std::filesystem::path& path, char* buffer, std::size_t size) {
  try {
    return file.read(buffer, size);
  } catch (const std::system_error& failure) {
    throw ProjectError("The sliced file " + path.filename().string() + " cannot be read: " + failure.code().message() + ".");
  }
}

// Hands the G-code of one plate of `path` to `sink` in pieces, raw bytes as stored or decoded.
template <class Sink>
void stream_plate(const std::filesystem::path& path, const std::optional<std::string>& plate, platform::FileSystem& files,
                  Sink&& sink) {
  std::uint64_t total = 0;
  // The total is checked before the piece is passed on, so the sink never receives text beyond the
  // limit.
  auto counted = [&](std::string_view piece) {
    total += piece.size();
    if (total > MAX_GCODE_TEXT_BYTES)
      throw ProjectError("The sliced G-code is larger than " + std::to_string(MAX_GCODE_TEXT_BYTES >> 30) +
                         " GB, more than this program reads.");
    sink(piece);
  };
  if (is_archive(path)) {
    zip::ZipArchive archive = open_archive(path, files);
    std::string name = plate_entry(archive, plate);
    try {
      archive.stream(name, counted);
    } catch (const zip::ZipError& e) {
      throw ProjectError(e.what());
    }
    return;
  }
  platform::FileReader file = open_file(path, files);
  char magic[4];
  // These bytes are now consumed from the file, so each branch below must pass them on itself or
  // the G-code would lose its start. A very short file may give fewer than four.
  std::size_t got = read_piece(file, path, magic, sizeof magic);
  if (bgcode::is_binary(std::string_view(magic, got))) {
    bgcode::stream_gcode(file, std::string_view(magic, got), counted);
    return;
  }
  counted(std::string_view(magic, got));
  std::string buffer(READ_PIECE_BYTES, '\0');
  for (;;) {
    // A read that does not fill the buffer is taken as the end of the file, so this relies on the
    // reader returning short only there. A remainder that is an exact multiple of the buffer size
    // costs one more read, which gives zero bytes.
    std::size_t n = read_piece(file, path, buffer.data(), buffer.size());
    if (n > 0) counted(std::string_view(buffer.data(), n));
    if (n < buffer.size()) return;
  }
}

}  // namespace

std::vector<std::string> plates_in_output(const std::filesystem::path& path, platform::FileSystem& files) {
  // Any other file is not opened here, so a missing one is noticed only when its G-code is read.
  if (!is_archive(path)) return {"1"};
  return archive_plates(open_archive(path, files));
}

std::string gcode_text(const std::filesystem::path& path, const std::optional<std::string>& plate,
                       platform::FileSystem& files) {
  std::string text;
  stream_plate(path, plate, files, [&](std::string_view piece) { text.append(piece); });
  // Text that is already valid is returned as it is, which spares a second copy of a possibly huge
  // string.
  if (text::is_valid_utf8(text)) return text;
  return text::to_valid_utf8(text);
}

// The reader only acts on ASCII text, so ill-formed bytes (which can only sit inside feature names
// and other comments) give the same toolpath whether or not they were replaced first.
Toolpath read(const std::filesystem::path& path, const std::optional<std::string>& plate, platform::FileSystem& files) {
  ToolpathParser parser;
  stream_plate(path, plate, files, [&](std::string_view piece) { parser.feed(piece); });
  // The parser holds back a last line that has no newline until finish(), so this call must follow
  // the final piece.
  return parser.finish();
}

}  // namespace tolvane::analysis
