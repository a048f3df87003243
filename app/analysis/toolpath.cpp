/*
 * Turns G-code text into a toolpath of layers and packs such a toolpath into bytes. feed() cuts
 * the pieces into lines, keeping an unfinished one for the next piece, and each line either
 * changes state (feature kind, wipe, extruder mode, open layer) or is a move classified by that
 * state. Moves before the first layer opens only update the position. finish() must come last: it
 * parses the held line, closes the last layer, fills in missing heights and moves the result out,
 * which leaves the parser spent.
 */
#include "analysis/toolpath.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstring>

#include "text/utf8.hpp"

namespace tolvane::analysis {

namespace {

constexpr double PI = 3.14159265358979323846;

struct FeatureName {
  std::string_view name;
  std::uint8_t kind;
};

// The table below is constexpr, so this lookup runs while compiling, and a key with no entry stops
// the build instead of yielding a wrong kind.
constexpr std::uint8_t row(std::string_view key) { return *KIND_INDEX.find(key); }

// kind_of() compares whole lower-cased names, so entries must be lower case and each variant needs
// its own row: "support" does not cover "support material".
constexpr FeatureName FEATURE_NAMES[] = {
    {"outer wall", row("outer_wall")},
    {"external perimeter", row("outer_wall")},
    {"inner wall", row("inner_wall")},
    {"perimeter", row("inner_wall")},
    {"overhang wall", row("overhang_wall")},
    {"floating vertical shell", row("overhang_wall")},
    {"overhang perimeter", row("overhang_wall")},
    {"sparse infill", row("sparse_infill")},
    {"internal infill", row("sparse_infill")},
    {"internal solid infill", row("solid_infill")},
    {"solid infill", row("solid_infill")},
    {"top surface", row("top_surface")},
    {"top solid infill", row("top_surface")},
    {"bottom surface", row("bottom_surface")},
    {"bottom solid infill", row("bottom_surface")},
    {"bridge", row("bridge")},
    {"internal bridge", row("bridge")},
    {"bridge infill", row("bridge")},
    {"internal bridge infill", row("bridge")},
    {"gap infill", row("gap_fill")},
    {"gap fill", row("gap_fill")},
    {"support", row("support")},
    {"support transition", row("support")},
    {"support material", row("support")},
    {"support interface", row("support_interface")},
    {"support material interface", row("support_interface")},
    {"skirt", row("skirt_brim")},
    {"brim", row("skirt_brim")},
    {"skirt/brim", row("skirt_brim")},
    {"prime tower", row("prime_tower")},
    {"wipe tower", row("prime_tower")},
    {"ironing", row("ironing")},
    {"custom", row("custom")},
};

// The newline is left out because feed() has already cut the text at it.
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The words a move or G92 reads, by letter.
enum Word : std::uint8_t { WX, WY, WZ, WE, WI, WJ, WR, WF, WP, WORD_COUNT, NOT_A_WORD = 0xFF };

// With one entry for each byte value, a lookup needs no range check, provided the character is
// cast to unsigned char first. Lower-case letters are not words.
constexpr std::array<std::uint8_t, 256> make_word_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = NOT_A_WORD;
  table['X'] = WX;
  table['Y'] = WY;
  table['Z'] = WZ;
  table['E'] = WE;
  table['I'] = WI;
  table['J'] = WJ;
  table['R'] = WR;
  table['F'] = WF;
  table['P'] = WP;
  return table;
}
constexpr std::array<std::uint8_t, 256> WORD_TABLE = make_word_table();

// The values start uninitialised; value[w] may be read only when has(w) is true.
struct Words {
  double value[WORD_COUNT];
  unsigned seen = 0;
  bool has(Word w) const { return seen & (1u << w); }
};

// The end of the number that starts at `p` (an optional "-", digits, and a decimal point only when
// a digit follows it), or `p` itself when no number starts there.
std::size_t number_end(std::string_view s, std::size_t p) {
  const std::size_t start = p;
  const std::size_t n = s.size();
  if (p < n && s[p] == '-') ++p;
  const std::size_t digits = p;
  while (p < n && is_digit(s[p])) ++p;
  // A point counts only with a digit behind it: "12." ends after the 2, while ".5" is a number in
  // full.
  if (p + 1 < n && s[p] == '.' && is_digit(s[p + 1])) {
    p += 2;
    while (p < n && is_digit(s[p])) ++p;
    return p;
  }
  return p > digits ? p : start;
}

// The value of a span of the form number_end finds, when it has at most 15 digits: the digits
// read as a whole number (exact in a double below 2^53) divided by an exact power of ten. Both are
// exact and the division rounds correctly, so the result is the very double from_chars gives; it
// is just found without from_chars' general machinery, which is most of the cost of a line.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// "12.345" becomes 12345 divided by 10^3. Nothing is returned for an empty span, a lone "-", more
// than 15 digits or any leftover character.
std::optional<double> short_decimal(std::string_view span) {
  const auto& POWERS = EXACT_POWERS_OF_TEN;
  const char* p = span.data();
  const char* const end = p + span.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const first = p;
  std::uint64_t mantissa = 0;
  while (p != end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
  std::size_t digits = static_cast<std::size_t>(p - first);
  std::size_t fraction = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    fraction = static_cast<std::size_t>(p - point);
    digits += fraction;
  }
  // A long run of digits may have wrapped the mantissa by now; the digit count catches that before
  // the value is used.
  if (p != end || digits == 0 || digits > 15) return std::nullopt;
  double value = static_cast<double>(mantissa);
  if (fraction > 0) value /= POWERS[fraction];
  return negative ? -value : value;
}

// Writes `value` only on success, so a caller keeps what it had. The whole span must be used up,
// and infinities, NaN and anything beyond MAX_COORDINATE_MM are refused.
bool read_value(std::string_view span, double& value) {
  double v;
  if (std::optional<double> quick = short_decimal(span)) {
    v = *quick;
  } else {
    auto [end, ec] = std::from_chars(span.data(), span.data() + span.size(), v);
    if (ec != std::errc() || end != span.data() + span.size()) return false;
  }
  if (!std::isfinite(v) || std::fabs(v) > MAX_COORDINATE_MM) return false;
  value = v;
  return true;
}

// The words of `s` (the text after the command, up to the first ";"), found with or without spaces
// between them; a later word of the same letter replaces an earlier one. Only the letters in
// `wanted` are converted to numbers (the others are stepped over), since conversion is most of the
// cost of a line and a feed rate is never used.
Words read_words(std::string_view s, unsigned wanted) {
  Words words;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t w = WORD_TABLE[static_cast<unsigned char>(s[i])];
    ++i;
    if (w == NOT_A_WORD) {
      if (s[i - 1] == ';') break;  // the comment ends the words
      continue;
    }
    if (!(wanted & (1u << w))) {
      i = number_end(s, i);
      continue;
    }
    // The span is found and, for up to 15 digits, its value built in the same pass.
    const std::size_t start = i;
    // For "X-12.5" the mantissa becomes 125 with one fraction digit, giving 125 / 10 and then
    // -12.5.
    std::size_t p = i;
    const bool negative = p < n && s[p] == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const std::size_t whole_start = p;
    while (p < n && static_cast<unsigned>(s[p] - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(s[p++] - '0');
    std::size_t digits = p - whole_start;
    std::size_t fraction = 0;
    if (p + 1 < n && s[p] == '.' && static_cast<unsigned>(s[p + 1] - '0') < 10) {
      const std::size_t point = ++p;
      while (p < n && static_cast<unsigned>(s[p] - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(s[p++] - '0');
      fraction = p - point;
      digits += fraction;
    }
    // The position stays just after the letter, so the next character gets its own look: in "XY5"
    // the X is dropped and Y gets 5.
    if (digits == 0) continue;  // no number starts here
    double value;
    // Above 15 digits the mantissa may be inexact or wrapped, so the span is read again by
    // read_value(). In both branches a value out of range is dropped and an earlier word of the
    // same letter stays in force.
    if (digits <= 15) {
      value = static_cast<double>(mantissa);
      if (fraction > 0) value /= EXACT_POWERS_OF_TEN[fraction];
      if (negative) value = -value;
      if (std::fabs(value) <= MAX_COORDINATE_MM) {
        words.value[w] = value;
        words.seen |= 1u << w;
      }
    } else if (read_value(s.substr(start, p - start), words.value[w])) {
      words.seen |= 1u << w;
    }
    i = p;
  }
  return words;
}

// A marker comment's number: the whole trimmed text must read as one finite number.
std::optional<double> marker_number(std::string_view after_colon) {
  std::string_view s = trim(after_colon);
  // from_chars does not accept a leading plus, so it is removed here.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v;
  if (!read_value(s, v)) return std::nullopt;
  return v;
}

}  // namespace

std::uint8_t kind_of(std::string_view feature_name) {
  // A name this long matches no table entry, so it is turned away before the lower-cased copy is
  // made.
  if (feature_name.size() > 256) return KIND_OTHER;
  const std::string key = text::ascii_lower(text::strip_whitespace(feature_name));
  for (const auto& entry : FEATURE_NAMES)
    if (entry.name == key) return entry.kind;
  return KIND_OTHER;
}

// A slot of -1 means the kind has no length entry in the current layer yet.
ToolpathParser::ToolpathParser() { slot_of_kind_.fill(-1); }

// Lines that lie wholly inside the piece are parsed in place; only a line cut off by the end of
// the piece is copied into carry_. The result therefore does not depend on where the pieces are
// cut.
void ToolpathParser::feed(std::string_view piece) {
  const char* data = piece.data();
  const std::size_t n = piece.size();
  std::size_t pos = 0;
  // The carried line may hold a carriage return from an earlier piece, which the scan further down
  // would not see, so returns are assumed until that line is done.
  returns_ = true;
  if (!carry_.empty() || skipping_) {
    const void* found = std::memchr(data, '\n', n);
    const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : n;
    if (!skipping_) {
      // Once the joined line passes MAX_LINE_BYTES, the rest of it is skipped up to the next
      // newline and the buffer's memory is released.
      if (carry_.size() + end > MAX_LINE_BYTES) {
        skipping_ = true;
        carry_.clear();
        carry_.shrink_to_fit();
      } else {
        carry_.append(data, end);
      }
    }
    // Without a newline the whole piece belongs to the open line, which stays open or skipped for
    // the next call.
    if (!found) return;
    if (!skipping_) line(carry_);
    carry_.clear();
    skipping_ = false;
    pos = end + 1;
  }
  returns_ = pos < n && std::memchr(data + pos, '\r', n - pos) != nullptr;
  while (pos < n) {
    const void* found = std::memchr(data + pos, '\n', n - pos);
    if (!found) {
      // An unfinished line that is already too long is not stored; the next call starts by looking
      // for its end.
      if (n - pos > MAX_LINE_BYTES) {
        skipping_ = true;
      } else {
        carry_.assign(data + pos, n - pos);
      }
      return;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (end - pos <= MAX_LINE_BYTES) line(std::string_view(data + pos, end - pos));
    pos = end + 1;
  }
}

void ToolpathParser::line(std::string_view text) {
  // A carriage return alone also ends a line. Most files have none at all, which feed() finds
  // once per piece instead of once per line.
  if (!returns_) {
    line_without_returns(text);
    return;
  }
  if (const void* cr = std::memchr(text.data(), '\r', text.size())) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    // With "\r\n" endings the second half is empty and is ignored, so "G1 X1\r" gives just the
    // move.
    line(text.substr(0, at));
    line(text.substr(at + 1));
    return;
  }
  line_without_returns(text);
}

void ToolpathParser::line_without_returns(std::string_view text) {
  text = trim(text);
  if (text.empty()) return;
  const char first = text[0];
  if (first == ';') {
    // Trimming after the semicolon makes "; FEATURE: Bridge" and ";FEATURE: Bridge" read alike.
    comment(trim(text.substr(1)));
    return;
  }
  // Only lines that start with a capital G or M count; "g1" or a line that opens with a line
  // number is ignored.
  if (first != 'G' && first != 'M') return;
  std::size_t i = 1;
  int command = 0;
  while (i < text.size() && is_digit(text[i])) {
    // Growth stops at six digits, so a long run of digits can neither overflow nor wrap round to a
    // known command. Leading zeros are harmless: "G01" is 1.
    if (command < 100000) command = command * 10 + (text[i] - '0');
    ++i;
  }
  if (i == 1) return;
  if (first == 'G') {
    if (command > 3 && command != 92) return;
    const std::string_view rest = text.substr(i);
    if (command == 92) {
      // Only the E word matters here. After "G92 E0", an absolute "G1 E0.5" extrudes 0.5.
      Words words = read_words(rest, 1u << WE);
      if (words.has(WE)) e_register_ = words.value[WE];
      return;
    }
    move(command, rest);
    return;
  }
  if (command == 83) {
    relative_ = true;
  } else if (command == 82) {
    relative_ = false;
  } else if (command == 73) {
    m73(text, i);
  }
}

namespace {

// Minutes of a duration the slicers write as "1d 2h 3m 4s" (any of the parts may be missing),
// rounded to the nearest; nothing when no part can be read.
std::optional<std::int64_t> duration_minutes(std::string_view text) {
  // Seconds are summed first so that rounding happens once: "1h 5m 20s" is 3920 seconds, 65.33
  // minutes, and gives 65.
  double seconds = 0;
  bool any = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // A number without a unit ends the reading, and the parts before it still count.
    if (i == start || i >= text.size()) break;
    // from_chars leaves the value alone when the number is too large, so such a part adds zero.
    std::int64_t value = 0;
    std::from_chars(text.data() + start, text.data() + i, value);
    switch (text[i]) {
      case 'd': seconds += 86400.0 * static_cast<double>(value); break;
      case 'h': seconds += 3600.0 * static_cast<double>(value); break;
      case 'm': seconds += 60.0 * static_cast<double>(value); break;
      case 's': seconds += static_cast<double>(value); break;
      default: return any ? std::optional<std::int64_t>(std::llround(seconds / 60)) : std::nullopt;
    }
    any = true;
    ++i;
  }
  return any ? std::optional<std::int64_t>(std::llround(seconds / 60)) : std::nullopt;
}

}  // namespace

// Handles marker comments, with the text already trimmed. They carry state between lines: the kind
// and wipe flag hold until the next marker, and a layer needs a layer-change marker followed by a
// Z marker before it opens.
void ToolpathParser::comment(std::string_view body) {
  if (starts_with(body, "estimated printing time (normal mode)")) {
    if (std::size_t equals = body.find('='); equals != std::string_view::npos)
      estimated_min_ = duration_minutes(body.substr(equals + 1));
    return;
  }
  // Bambu Studio's header: "model printing time: 1h 5m 20s; total estimated time: 1h 12m 3s".
  if (starts_with(body, "model printing time") || starts_with(body, "total estimated time")) {
    // The offset 21 is the length of the searched text. From "total estimated time: 1h 12m 3s"
    // come 4323 seconds, which round to 72 minutes.
    if (std::size_t total = body.find("total estimated time:"); total != std::string_view::npos)
      estimated_min_ = duration_minutes(body.substr(total + 21));
    return;
  }
  if (starts_with(body, "FEATURE:")) {
    kind_ = kind_of(body.substr(8));
  } else if (starts_with(body, "TYPE:")) {
    kind_ = kind_of(body.substr(5));
  } else if (body == "CHANGE_LAYER" || body == "LAYER_CHANGE") {
    layer_pending_ = true;
    // A height left over from before the change must not be given to the new layer.
    pending_height_.reset();
  } else if (starts_with(body, "Z_HEIGHT:") || starts_with(body, "Z:")) {
    std::optional<double> z = marker_number(body.substr(body.find(':') + 1));
    // A Z marker with no layer change before it opens nothing. An unreadable one leaves the change
    // pending, so a later Z marker can still open the layer.
    if (!z || !layer_pending_) return;
    // This works through layer_, so it must run before layer_ is pointed at the new layer.
    close_layer();
    Layer& layer = path_.layers.emplace_back();
    layer.z = *z;
    layer.height = pending_height_;
    // The last known remaining time stands in until the layer's first M73 replaces it.
    layer.remaining_min = last_remaining_;
    layer_ = &layer;
    layer_pending_ = false;
    layer_took_m73_ = false;
    // Slots are positions in one layer's ext_by_kind, so those of the previous layer would be
    // wrong for the new, empty list.
    slot_of_kind_.fill(-1);
  } else if (starts_with(body, "LAYER_HEIGHT:") || starts_with(body, "HEIGHT:")) {
    std::optional<double> height = marker_number(body.substr(body.find(':') + 1));
    if (!height) return;
    // The height marker may come before or after the Z marker: an open layer without a height
    // takes it, otherwise it waits for the next layer.
    if (layer_ && !layer_->height) {
      layer_->height = height;
    } else {
      pending_height_ = height;
    }
  } else if (body == "WIPE_START") {
    in_wipe_ = true;
  } else if (body == "WIPE_END") {
    in_wipe_ = false;
  }
}

// Takes the first R followed by a digit, so "M73 P12 R95" gives 95 minutes remaining. The first
// such time in the file also becomes the total.
void ToolpathParser::m73(std::string_view text, std::size_t after_command) {
  for (std::size_t i = after_command; i + 1 < text.size(); ++i) {
    if (text[i] != 'R' || !is_digit(text[i + 1])) continue;
    std::size_t end = i + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    std::int64_t minutes;
    auto [stop, ec] = std::from_chars(text.data() + i + 1, text.data() + end, minutes);
    if (ec != std::errc()) return;  // more minutes than a number holds: not a time
    if (!path_.total_min) path_.total_min = minutes;
    last_remaining_ = minutes;
    // Only the first M73 inside a layer sets its time, so the value describes the start of the
    // layer.
    if (layer_ && !layer_took_m73_) {
      layer_->remaining_min = minutes;
      layer_took_m73_ = true;
    }
    return;
  }
}

void ToolpathParser::move(int command, std::string_view text) {
  constexpr unsigned LINE = 1u << WX | 1u << WY | 1u << WZ | 1u << WE;
  const Words words = read_words(text, command >= 2 ? LINE | 1u << WI | 1u << WJ : LINE);
  // An axis that is not named keeps its current position.
  const double nx = words.has(WX) ? words.value[WX] : x_;
  const double ny = words.has(WY) ? words.value[WY] : y_;
  const double nz = words.has(WZ) ? words.value[WZ] : z_;
  double amount = 0;
  if (words.has(WE)) {
    // In absolute mode the amount is the change in the register: going from E100 to E100.5
    // extrudes 0.5. The register must be updated even when nothing is drawn, or the next
    // difference would be wrong.
    if (relative_) {
      amount = words.value[WE];
    } else {
      amount = words.value[WE] - e_register_;
      e_register_ = words.value[WE];
    }
  }
  const bool arc = (command == 2 || command == 3) && (words.has(WI) || words.has(WJ));
  const double i = words.has(WI) ? words.value[WI] : 0;
  const double j = words.has(WJ) ? words.value[WJ] : 0;
  const double radius = arc ? std::sqrt(i * i + j * j) : 0;
  const bool round = arc && radius >= 1e-6;
  // A move that stays at the same X and Y (a Z lift, a retraction, a spiral lift's helix around
  // its own spot) draws nothing in the layer.
  if (layer_ && (nx != x_ || ny != y_)) {
    // Forward extrusion takes the current feature kind, even inside a wipe. Retracting while
    // moving is a wipe, and so is a move without extrusion between the wipe markers; the rest is
    // travel.
    const std::uint8_t kind = amount > 0 ? kind_ : (amount < 0 || in_wipe_) ? KIND_WIPE : KIND_TRAVEL;
    double length;
    if (round) {
      const double cx = x_ + i, cy = y_ + j;
      const double a0 = std::atan2(y_ - cy, x_ - cx);
      const double a1 = std::atan2(ny - cy, nx - cx);
      double sweep = a1 - a0;
      // Command 2 turns clockwise and needs a negative sweep, command 3 a positive one. From 90 to
      // 0 degrees the difference is -90: command 2 keeps it, and command 3 adds a full turn and
      // gets 270.
      if (command == 2) {
        if (sweep >= 0) sweep -= 2 * PI;
      } else if (sweep <= 0) {
        sweep += 2 * PI;
      }
      const double degrees = std::fabs(sweep) * 180.0 / PI;
      // Rounding down and adding one keeps each chord within ARC_STEP_DEG: a sweep of two and a
      // half steps gets three chords. Only the cap on the count can make chords longer.
      int chords = static_cast<int>(degrees / ARC_STEP_DEG) + 1;
      if (chords > MAX_ARC_CHORDS) chords = MAX_ARC_CHORDS;
      if (chords < 1) chords = 1;
      double px = x_, py = y_;
      for (int s = 1; s <= chords; ++s) {
        // The last chord ends on the commanded point itself, so rounding in the sine and cosine
        // leaves no gap before the next move.
        double qx = nx, qy = ny;
        if (s < chords) {
          const double a = a0 + sweep * s / chords;
          qx = cx + radius * std::cos(a);
          qy = cy + radius * std::sin(a);
        }
        add_segment(px, py, qx, qy, kind);
        px = qx;
        py = qy;
      }
      // The length is that of the true arc, not the slightly shorter sum of its chords.
      length = std::fabs(sweep) * radius;
    } else {
      add_segment(x_, y_, nx, ny, kind);
      const double dx = nx - x_, dy = ny - y_;
      length = std::sqrt(dx * dx + dy * dy);
    }
    add_length(kind, length);
    if (is_extrusion_kind(kind)) {
      // The bounds start from the first extruding move's own start point, so they are not
      // stretched to the origin.
      if (!extruded_) {
        min_x_ = max_x_ = x_;
        min_y_ = max_y_ = y_;
        extruded_ = true;
      }
      min_x_ = std::min({min_x_, x_, nx});
      max_x_ = std::max({max_x_, x_, nx});
      min_y_ = std::min({min_y_, y_, ny});
      max_y_ = std::max({max_y_, y_, ny});
    }
  }
  // The position advances even when no layer is open or nothing was drawn, so the next segment
  // starts in the right place.
  x_ = nx;
  y_ = ny;
  z_ = nz;
}

// Needs an open layer. Four floats and one kind are added together, and payload() relies on the
// two arrays staying in step.
void ToolpathParser::add_segment(double x0, double y0, double x1, double y1, std::uint8_t kind) {
  const float points[4] = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                           static_cast<float>(y1)};
  layer_->xy.insert(layer_->xy.end(), points, points + 4);
  layer_->kinds.push_back(kind);
}

void ToolpathParser::add_length(std::uint8_t kind, double mm) {
  if (!is_extrusion_kind(kind)) {
    layer_->travel_mm += mm;
    return;
  }
  layer_->extrusion_mm += mm;
  // A kind gets its entry on first use, so ext_by_kind follows the order in which kinds appear in
  // the layer, and later lengths find it without a search.
  std::int8_t& slot = slot_of_kind_[kind];
  if (slot < 0) {
    slot = static_cast<std::int8_t>(layer_->ext_by_kind.size());
    layer_->ext_by_kind.emplace_back(kind, 0.0);
  }
  layer_->ext_by_kind[static_cast<std::size_t>(slot)].second += mm;
}

// A finished layer gives back the room its arrays grew into, so the whole toolpath stays close to
// 17 bytes per segment.
void ToolpathParser::close_layer() {
  if (!layer_) return;
  // Segments are added to the total here, so each layer must be closed exactly once; finish()
  // clears layer_ after the last one.
  path_.segments += layer_->kinds.size();
  layer_->xy.shrink_to_fit();
  layer_->kinds.shrink_to_fit();
}

Toolpath ToolpathParser::finish() {
  // As in feed(), the held line may contain a carriage return that no scan has reported.
  returns_ = true;
  if (!carry_.empty() && !skipping_) line(carry_);
  carry_.clear();
  skipping_ = false;
  close_layer();
  layer_ = nullptr;
  // The estimate from the comments is used only when no M73 gave a total.
  if (!path_.total_min) path_.total_min = estimated_min_;
  if (extruded_) path_.bbox = std::array<double, 4>{min_x_, min_y_, max_x_, max_y_};
  double previous_z = 0;
  for (Layer& layer : path_.layers) {
    // A missing height is the rise from the layer before, or from 0 for the first. Going through
    // text with four decimals removes floating-point residue: 0.6 - 0.4 is slightly under 0.2 and
    // becomes 0.2.
    if (!layer.height) {
      char text[64];
      auto [end, ec] = std::to_chars(text, text + sizeof text, layer.z - previous_z, std::chars_format::fixed, 4);
      double rounded = 0;
      if (ec == std::errc()) std::from_chars(text, end, rounded);
      layer.height = rounded;
    }
    previous_z = layer.z;
  }
  return std::move(path_);
}

Toolpath parse(std::string_view text) {
  ToolpathParser parser;
  parser.feed(text);
  return parser.finish();
}

namespace {

// Shifting out single bytes gives little-endian order on any machine.
void put_u32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>((v >> 24) & 0xFF);
}
void put_f32(char* p, float v) { put_u32(p, std::bit_cast<std::uint32_t>(v)); }

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

// Writes the magic and layer count in 8 bytes, then for each layer z, height and segment count, 16
// bytes of coordinates per segment and one kind byte per segment, padded. A layer with 5 segments
// takes 12 + 80 + 8 = 100 bytes. Sizes are worked out first, so the zero-filled buffer is
// allocated once and the padding needs no writing.
std::string payload(const Toolpath& toolpath, bool include_travel) {
  std::size_t size = 8;
  std::vector<std::uint32_t> counts;
  counts.reserve(toolpath.layers.size());
  for (const Layer& layer : toolpath.layers) {
    std::size_t n = layer.segments();
    if (!include_travel) {
      n = 0;
      for (std::uint8_t kind : layer.kinds) n += is_extrusion_kind(kind);
    }
    counts.push_back(static_cast<std::uint32_t>(n));
    size += 12 + 16 * n + padded(n);
  }
  std::string out(size, '\0');
  char* p = out.data();
  std::memcpy(p, MAGIC.data(), 4);
  put_u32(p + 4, static_cast<std::uint32_t>(toolpath.layers.size()));
  p += 8;
  for (std::size_t l = 0; l < toolpath.layers.size(); ++l) {
    const Layer& layer = toolpath.layers[l];
    const std::size_t n = counts[l];
    put_f32(p, static_cast<float>(layer.z));
    put_f32(p + 4, static_cast<float>(layer.height.value_or(0)));
    put_u32(p + 8, static_cast<std::uint32_t>(n));
    char* xy = p + 12;
    char* kinds = xy + 16 * n;
    if (n == 0) {
      // An empty layer is its 12-byte head alone (and its arrays may hold no storage at all).
    } else if (n == layer.segments() && std::endian::native == std::endian::little) {
      // With nothing filtered out and a little-endian machine, the arrays already have the
      // output's byte layout and can be copied whole.
      std::memcpy(xy, layer.xy.data(), 16 * n);
      std::memcpy(kinds, layer.kinds.data(), n);
    } else {
      std::size_t k = 0;
      for (std::size_t s = 0; s < layer.segments(); ++s) {
        // The counts differ only when some segments are to be left out, so this test follows the
        // same choice as the counting pass.
        if (n != layer.segments() && !is_extrusion_kind(layer.kinds[s])) continue;
        for (int c = 0; c < 4; ++c) put_f32(xy + 16 * k + 4 * c, layer.xy[4 * s + static_cast<std::size_t>(c)]);
        kinds[k] = static_cast<char>(layer.kinds[s]);
        ++k;
      }
    }
    // The padding keeps the next layer's head at an offset divisible by four.
    p = kinds + padded(n);
  }
  return out;
}

// Unlike read_value(), this applies no limit to the size of the number; the whole span must still
// be used up.
std::optional<double> decimal_value(std::string_view span) {
  if (std::optional<double> quick = short_decimal(span)) return quick;
  double v;
  auto [end, ec] = std::from_chars(span.data(), span.data() + span.size(), v);
  if (ec != std::errc() || end != span.data() + span.size()) return std::nullopt;
  return v;
}

}  // namespace tolvane::analysis
