/*
 * Turns what the engine leaves behind into a report or an error sentence. A sliced file is told
 * apart by its first four bytes; its metadata blocks or its "; " comment lines are gathered into
 * one key-to-value map, and the report is built from that map alone, so both formats share the
 * same rules for time, filament and objects. ASCII input passes through a line collector that has
 * to be finished after the last piece. The log of a failed run is searched separately, for its
 * last telling line.
 */
#include "slicing/prusa_output.hpp"

#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "analysis/binary_gcode.hpp"
#include "platform/file_system.hpp"
#include "project_error.hpp"
#include "text/number_text.hpp"
#include "text/outside_json.hpp"
#include "text/utf8.hpp"

namespace tolvane::slicing::prusa {
namespace {

namespace fs = std::filesystem;

// ASCII G-code is read in pieces of this size, so a file of any size costs this much memory.
constexpr std::size_t PIECE_BYTES = 1 << 20;
// A comment line longer than this is no metadata line (the slicer's longest are its start and end
// G-code, a few KB); it is passed over rather than kept whole.
constexpr std::size_t MAX_LINE_BYTES = 1 << 20;

std::string trimmed(std::string_view text) { return text::strip_whitespace(text); }

// Both metadata readers and the log reader pass their bytes through here, so the texts they hand
// on are valid UTF-8.
std::string utf8(std::string_view bytes) {
  return text::is_valid_utf8(bytes) ? std::string(bytes) : text::to_valid_utf8(bytes);
}

// "; key = value": the key runs to the first " = ".
void add_comment_line(Metadata& metadata, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("; ")) return;
  line.remove_prefix(2);
  // Searching for the spaced sign lets a key contain a bare '=': "; a=b = c" gives key "a=b" and
  // value "c". A line with nothing before the sign has no key and is passed over.
  const std::size_t equals = line.find(" = ");
  if (equals == std::string_view::npos || equals == 0) return;
  std::string key = trimmed(utf8(line.substr(0, equals)));
  if (key.empty()) return;
  // try_emplace leaves an existing key alone, which is what keeps the first value met.
  metadata.try_emplace(std::move(key), trimmed(utf8(line.substr(equals + 3))));
}

// Every "; " line of the text handed in pieces; a line may span pieces.
class CommentLines {
 public:
  explicit CommentLines(Metadata& metadata) : metadata_(metadata) {}

  // Fed "; a = 1\n; b" and then " = 2\n", it records a at once, holds "; b" in line_ between the
  // calls and records b when the second piece brings the line's end.
  void feed(std::string_view piece) {
    while (!piece.empty()) {
      const char* feed = static_cast<const char*>(std::memchr(piece.data(), '\n', piece.size()));
      const std::size_t length = feed ? static_cast<std::size_t>(feed - piece.data()) : piece.size();
      take(piece.substr(0, length));
      if (!feed) return;
      end_line();
      piece.remove_prefix(length + 1);
    }
  }
  void finish() { end_line(); }

 private:
  void take(std::string_view part) {
    if (dropping_) return;
    // Only comment lines can hold metadata: the first two bytes decide, and the moves that make
    // up the file are dropped without a copy.
    if (line_.size() < 2) {
      // Takes only as many bytes as the two-byte prefix still lacks, since a piece may end between
      // ';' and the space; with one byte held, one more is taken.
      const std::string_view head = part.substr(0, 2 - line_.size());
      line_.append(head);
      part.remove_prefix(head.size());
      if (line_.size() < 2) return;
      if (line_ != "; ") return drop();
    }
    // Tested before appending, so line_ never grows past the limit, even when a line without an
    // end arrives over many pieces.
    if (line_.size() + part.size() > MAX_LINE_BYTES) return drop();
    line_.append(part);
  }
  void drop() {
    dropping_ = true;
    line_.clear();
  }
  // Resets the state for the next line; dropping_ must be cleared here, or one dropped line would
  // silence the rest of the file.
  void end_line() {
    if (!dropping_) add_comment_line(metadata_, line_);
    dropping_ = false;
    line_.clear();
  }

  Metadata& metadata_;
  std::string line_;
  bool dropping_ = false;
};

// Block lines are split at the first bare '=', unlike comment lines: "a=b=c" gives key "a" and
// value "b=c". Lines without the sign are passed over.
void add_block_lines(Metadata& metadata, std::string_view payload) {
  const std::string text = utf8(payload);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) metadata.try_emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    start = end + 1;
  }
}

Metadata metadata_of_blocks(const std::vector<analysis::bgcode::Block>& blocks) {
  Metadata metadata;
  // Blocks are added in file order, so a key found in two blocks keeps the value of the earlier
  // one.
  for (const auto& block : blocks) add_block_lines(metadata, block.payload);
  return metadata;
}

// "1.5, 2.25" gives 1.5 and 2.25. Parts that are no plain number are left out, so an empty text
// gives an empty list.
std::vector<double> numbers_in(std::string_view list) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (auto number = text::plain_number(trimmed(list.substr(start, end - start)))) numbers.push_back(*number);
    start = end + 1;
  }
  return numbers;
}

// The view points into the map and lasts only as long as the entry does; a missing key reads as an
// empty text, which the callers treat as no value.
std::string_view value_of(const Metadata& metadata, std::string_view key) {
  auto found = metadata.find(key);
  return found == metadata.end() ? std::string_view() : std::string_view(found->second);
}

// Matches digits, optional blanks and "=>", as in "35 => Infilling"; a line that merely starts
// with a number is not progress.
bool is_progress_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == 0) return false;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return line.substr(at).starts_with("=>");
}

// "[2026-12-18 01:22:14.360897] [0x00007fc918828d80] [trace]   Initializing StaticPrintConfigs":
// the engine's own chatter, never the reason it stopped.
bool is_chatter_line(std::string_view line) {
  if (!line.starts_with("[")) return false;
  // Only these three levels are passed over; a bracketed line of another level can still be the
  // reason given.
  for (std::string_view level : {"] [trace]", "] [debug]", "] [info]"})
    if (line.find(level) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Metadata ascii_metadata(std::string_view data) {
  Metadata metadata;
  CommentLines lines(metadata);
  lines.feed(data);
  lines.finish();
  return metadata;
}

Metadata bgcode_metadata(std::string_view data) {
  return metadata_of_blocks(analysis::bgcode::metadata_blocks(data));
}

SliceReport parse_output(const fs::path& path) {
  platform::FileSystem& files = platform::system_file_system();
  try {
    platform::FileReader file(files, path);
    char magic[4] = {};
    std::size_t got = file.read(magic, sizeof magic);
    if (got == 4 && std::string_view(magic, 4) == "GCDE")
      return report_from_metadata(metadata_of_blocks(analysis::bgcode::metadata_blocks(file)));
    Metadata metadata;
    CommentLines lines(metadata);
    // These bytes have already been read from the file, so they must go in first or the first line
    // would lose its start.
    lines.feed(std::string_view(magic, got));
    std::string piece(PIECE_BYTES, '\0');
    while (true) {
      const std::size_t read = file.read(piece.data(), piece.size());
      if (read == 0) break;
      lines.feed(std::string_view(piece.data(), read));
    }
    // Records a last line that has no newline after it.
    lines.finish();
    return report_from_metadata(metadata);
  } catch (const std::system_error& failure) {
    throw ProjectError("The sliced file cannot be read: " + failure.code().message() + ".");
  }
}

// Adds up each number times its unit: "1h 35m 19s" is 3600 + 2100 + 19 = 5719 seconds, and "2d 3h"
// is 172800 + 10800 = 183600.
double parse_duration(std::string_view text) {
  double seconds = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    double number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') number = number * 10 + (text[at++] - '0');
    std::size_t unit = at;
    while (unit < text.size() && (text[unit] == ' ' || text[unit] == '\t')) ++unit;
    // A number at the very end with no unit after it adds nothing.
    if (unit == text.size()) break;
    switch (text[unit]) {
      case 'd': seconds += number * 86400; break;
      case 'h': seconds += number * 3600; break;
      case 'm': seconds += number * 60; break;
      case 's': seconds += number; break;
      // An unknown unit drops the number; at already stands behind the digits, so the loop moves
      // on.
      default: continue;
    }
    at = unit + 1;
  }
  return seconds;
}

SliceReport report_from_metadata(const Metadata& metadata) {
  PlateReport plate;
  plate.id = "1";
  plate.time_s = parse_duration(value_of(metadata, "estimated printing time (normal mode)"));
  const std::vector<double> grams = numbers_in(value_of(metadata, "filament used [g]"));
  double sum = 0;
  for (std::size_t slot = 0; slot < grams.size(); ++slot) {
    // Filament ids count from 1, so the first number in the list belongs to "1".
    plate.filaments.emplace_back(std::to_string(slot + 1), grams[slot]);
    sum += grams[slot];
  }
  try {
    // The engine's object list is JSON inside a metadata value. Entries without a name are still
    // listed, so the number of objects stays right.
    const auto info = text::parse_outside_json<nlohmann::json>(value_of(metadata, "objects_info"));
    if (info.is_object() && info.contains("objects") && info["objects"].is_array()) {
      for (const auto& object : info["objects"]) {
        std::string name;
        if (object.is_object() && object.contains("name"))
          name = object["name"].is_string() ? object["name"].get<std::string>() : object["name"].dump();
        // Keeps only the last part of a path in either slash style: "parts\gear.stl" becomes
        // "gear.stl". A name that ends in a slash comes out empty and gets the placeholder.
        for (char& c : name)
          if (c == '\\') c = '/';
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
        plate.objects.push_back(name.empty() ? "(unnamed object)" : name);
      }
    }
  } catch (const nlohmann::json::exception&) {
    // No objects, as when the engine names none.
  }
  SliceReport report;
  report.ok = true;
  report.return_code = 0;
  report.total_time_s = plate.time_s;
  const std::vector<double> total = numbers_in(value_of(metadata, "total filament used [g]"));
  // The engine's own total wins; the sum over the filaments stands in when that key is missing or
  // holds no number.
  report.total_grams = total.empty() ? sum : total.front();
  report.plates.push_back(std::move(plate));
  return report;
}

std::string extract_error(const fs::path& log_path, int return_code) {
  // The answer is near the end: a log of any size (an engine may print megabytes) costs only its
  // last piece. Without its start, the piece's first, partial line stands in for the command.
  std::string log;
  try {
    platform::FileReader file(platform::system_file_system(), log_path);
    const std::uint64_t size = file.size();
    // A 3 MiB log is read from offset 2 MiB on; one of at most 1 MiB is read whole. The comparison
    // comes first because the unsigned subtraction would wrap for a small log.
    const std::uint64_t from = size > PIECE_BYTES ? size - PIECE_BYTES : 0;
    log.resize(static_cast<std::size_t>(size - from));
    file.read_exactly_at(from, log.data(), log.size());
  } catch (const std::exception&) {
    log.clear();
  }
  // The cut can fall inside a multi-byte character, so the text is repaired before it is searched.
  log = utf8(log);
  std::string last;
  std::size_t start = log.find('\n');  // the first line is the command
  while (start != std::string::npos && start < log.size()) {
    ++start;
    std::size_t end = log.find('\n', start);
    const std::string line = trimmed(std::string_view(log).substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Each line that passes replaces the one before, so the last telling line remains; blank lines
    // never count.
    if (!line.empty() && !is_progress_line(line) && !line.starts_with("Slicing result exported") &&
        !line.starts_with("File exported") && !is_chatter_line(line))
      last = line;
    start = end;
  }
  if (!last.empty()) return last;
  return "The engine stopped without an error message (exit code " + std::to_string(return_code) +
         "). Its captured output is kept with the run.";
}

}  // namespace tolvane::slicing::prusa
