// Reading sliced G-code into a toolpath: line segments per layer, each tagged with the kind of
// move, plus the sums the spoken facts are made of (lengths per feature, travel, heights, the
// remaining time at each layer's start).
//
// Both families of sliced output are read: the Bambu/Orca style ("; CHANGE_LAYER", "; Z_HEIGHT:",
// "; LAYER_HEIGHT:", "; FEATURE: ...", "; WIPE_START"/"; WIPE_END") and the PrusaSlicer style
// (";LAYER_CHANGE", ";Z:", ";HEIGHT:", ";TYPE:..."), relative (M83) and absolute (M82) extrusion,
// G92 resets, arcs (G2/G3 with I/J, cut into chords) and M73 remaining-time lines.
//
// Segments are held as flat arrays (four 32-bit floats and one byte each), never an object per
// segment, so a plate of millions of moves stays small. G-code is outside input: numbers are
// read from exactly the span of a word ("X10E5" is X 10 and E 5), values beyond
// MAX_COORDINATE_MM are not read, and nothing in the text makes the reader fail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::analysis {

struct KindRow {
  std::string_view key;
  std::string_view name;  // display name, spoken and shown in the legend
  std::string_view colour;
};

// Every kind of move; a kind is stored everywhere as its row number.
inline constexpr std::array<KindRow, 18> KINDS = {{
    {"travel", "Travel move (no extrusion)", "#8a94a6"},
    {"outer_wall", "Outer wall", "#e5533d"},
    {"inner_wall", "Inner wall", "#f0a13a"},
    {"overhang_wall", "Overhang wall", "#2d7ff9"},
    {"sparse_infill", "Sparse infill", "#a34fd6"},
    {"solid_infill", "Internal solid infill", "#7c4dbd"},
    {"top_surface", "Top surface", "#e04b8b"},
    {"bottom_surface", "Bottom surface", "#4f7fe0"},
    {"bridge", "Bridge", "#3fb3c7"},
    {"gap_fill", "Gap fill", "#e8c93a"},
    {"support", "Support", "#3aae5c"},
    {"support_interface", "Support interface", "#1f7a3e"},
    {"skirt_brim", "Skirt or brim", "#6fa8ff"},
    {"prime_tower", "Prime tower", "#9aa3b5"},
    {"ironing", "Ironing", "#ff8fc8"},
    {"custom", "Start-up, end and custom code", "#6b7280"},
    {"wipe", "Wipe (retraction move)", "#b8bfcb"},
    {"other", "Other", "#c084fc"},
}};

inline constexpr std::uint8_t KIND_TRAVEL = 0;
inline constexpr std::uint8_t KIND_CUSTOM = 15;
inline constexpr std::uint8_t KIND_WIPE = 16;
inline constexpr std::uint8_t KIND_OTHER = 17;

// Travel and wipe are the kinds that put down no filament.
constexpr bool is_extrusion_kind(std::uint8_t kind) { return kind != KIND_TRAVEL && kind != KIND_WIPE; }

// Maps a kind's key to its row.
struct KindIndex {
  constexpr std::optional<std::uint8_t> find(std::string_view key) const {
    for (std::size_t row = 0; row < KINDS.size(); ++row)
      if (KINDS[row].key == key) return static_cast<std::uint8_t>(row);
    return std::nullopt;
  }
};
inline constexpr KindIndex KIND_INDEX{};

// The row of a slicer's feature name (the text after "FEATURE:" or "TYPE:"), trimmed and compared
// without letter case; a name not known is `other`.
std::uint8_t kind_of(std::string_view feature_name);

// An arc is cut into one chord per this many degrees of its sweep (plus one), at most 64.
inline constexpr double ARC_STEP_DEG = 12.0;
inline constexpr int MAX_ARC_CHORDS = 64;

// A word or marker whose value is larger than this is not read: no printer moves a thousand
// kilometres (absolute E of the longest print stays far below it), and keeping every number this
// small keeps every sum, every rounded fact and every 32-bit float of the drawing finite.
inline constexpr double MAX_COORDINATE_MM = 1e9;

// A line longer than this is skipped whole: real G-code lines are shorter than a few hundred bytes,
// and the cap keeps a file without line breaks from growing the reader's line buffer.
inline constexpr std::size_t MAX_LINE_BYTES = 1 << 20;

struct Layer {
  double z = 0;                   // mm, as the layer's marker states it
  std::optional<double> height;   // mm; filled in after parsing when no height comment came
  std::vector<float> xy;          // x0, y0, x1, y1 per segment
  std::vector<std::uint8_t> kinds;  // one kind row per segment
  // mm of path per extrusion kind, in the order the kinds first appeared in the layer
  std::vector<std::pair<std::uint8_t, double>> ext_by_kind;
  double travel_mm = 0;     // travel and wipe
  double extrusion_mm = 0;  // every extrusion kind
  std::optional<std::int64_t> remaining_min;  // the print's remaining minutes at the layer's start

  std::size_t segments() const { return kinds.size(); }
};

struct Toolpath {
  std::vector<Layer> layers;
  // The whole print's estimate in minutes: the first M73 R value, or without M73 lines (PrusaSlicer's
  // RepRap flavour) the slicer's own "estimated printing time (normal mode)" or "total estimated
  // time" comment.
  std::optional<std::int64_t> total_min;
  std::optional<std::array<double, 4>> bbox;      // min x, min y, max x, max y of the extrusion
  std::size_t segments = 0;
};

// Reads G-code handed over in pieces of any size (a piece may end inside a line), so a file of any
// size is read without holding its text. parse() is the same over one piece.
class ToolpathParser {
 public:
  ToolpathParser();
  void feed(std::string_view piece);
  // The toolpath of everything fed; the parser is spent afterwards.
  Toolpath finish();

 private:
  void line(std::string_view text);
  void line_without_returns(std::string_view text);
  void comment(std::string_view body);
  void move(int command, std::string_view words);
  void m73(std::string_view text, std::size_t after_command);
  void add_segment(double x0, double y0, double x1, double y1, std::uint8_t kind);
  void add_length(std::uint8_t kind, double mm);
  void close_layer();

  Toolpath path_;
  Layer* layer_ = nullptr;
  double x_ = 0, y_ = 0, z_ = 0;
  double e_register_ = 0;
  bool relative_ = true;
  std::uint8_t kind_ = KIND_CUSTOM;
  bool in_wipe_ = false;
  bool layer_pending_ = false;
  std::optional<double> pending_height_;
  std::optional<std::int64_t> last_remaining_;
  std::optional<std::int64_t> estimated_min_;  // from the slicer's comment
  bool layer_took_m73_ = false;
  bool extruded_ = false;
  double min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
  std::array<std::int8_t, 18> slot_of_kind_{};  // index into the layer's ext_by_kind, or -1
  std::string carry_;       // the unfinished line at the end of the last piece
  bool skipping_ = false;   // inside a line longer than MAX_LINE_BYTES
  bool returns_ = true;     // the lines being read may hold carriage returns
};

// The toolpath of a whole G-code text. Never fails: text without layer markers gives no layers.
Toolpath parse(std::string_view text);

// The magic at the start of a payload.
inline constexpr std::string_view MAGIC = "TVTP";

// The toolpath as one little-endian block for the drawing script: MAGIC, the layer count (u32),
// then per layer z and height (f32), the segment count n (u32), n times x0 y0 x1 y1 (f32), n kind
// bytes and zero bytes up to a multiple of 4. Without `include_travel`, travel and wipe segments
// are left out.
std::string payload(const Toolpath& toolpath, bool include_travel = true);

// The value of a G-code number span ("-12.345"): exactly what std::from_chars reads from it, found
// faster for spans of up to 15 digits; nothing when the span is not a number.
std::optional<double> decimal_value(std::string_view span);

}  // namespace tolvane::analysis
