// The toolpath reader on small hand-written G-code: words and markers, layers and heights, kinds,
// wipes, extrusion modes, arcs, remaining times, the payload's layout and the facts.
#include "analysis/toolpath.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <cstring>
#include <string>

#include "analysis/toolpath_facts.hpp"

namespace tolvane::analysis {
namespace {

using Json = nlohmann::ordered_json;

// One layer at Z 0.2 holding `moves`, starting from X 0 Y 0 with the outer wall as kind.
Toolpath one_layer(const std::string& moves) {
  return parse(";LAYER_CHANGE\n;Z:0.2\n;HEIGHT:0.2\n;TYPE:External perimeter\n" + moves);
}

// Copies out x0, y0, x1, y1 of one segment; xy holds four floats per segment. The index is not
// checked, so it has to be below segments().
std::vector<float> segment(const Layer& layer, std::size_t index) {
  return {layer.xy.begin() + static_cast<std::ptrdiff_t>(4 * index), layer.xy.begin() + static_cast<std::ptrdiff_t>(4 * index + 4)};
}

TEST(Toolpath, ReadsNumbersFromExactlyTheirSpan) {
  struct Case {
    const char* line;
    std::vector<float> end;  // x1, y1 of the one segment
    // The extrusion is measured as distance travelled in X and Y, not as filament: X10 with E5
    // counts 10 mm.
    double extrusion_mm;
    double travel_mm;
  };
  const Case cases[] = {
      {"G1 X10 E5", {10, 0}, 10, 0},
      {"G1X10E5", {10, 0}, 10, 0},              // not X 10e5
      {"G1 X3Y4E.5", {3, 4}, 5, 0},
      {"G1 X-.5 Y12.25 E1", {-0.5f, 12.25f}, std::hypot(0.5, 12.25), 0},
      {"G1 X1.2.3 E1", {1.2f, 0}, 1.2, 0},       // the second "." ends the number
      {"G1 X12. E1", {12, 0}, 12, 0},            // a point without a digit after it is not read
      {"G1 X5 X7 E1", {7, 0}, 7, 0},             // the later word counts
      {"G1 X10 ; Y20 E5", {10, 0}, 0, 10},       // words end at the comment
      {"G1 X10 x20 Q3 E-1", {10, 0}, 0, 10},     // other letters are ignored; negative E wipes
      {"G0 X6 Y8 F3000", {6, 8}, 0, 10},
  };
  for (const Case& c : cases) {
    Toolpath path = one_layer(std::string(c.line) + "\n");
    ASSERT_EQ(path.layers.size(), 1u) << c.line;
    ASSERT_EQ(path.layers[0].segments(), 1u) << c.line;
    std::vector<float> s = segment(path.layers[0], 0);
    EXPECT_EQ((std::vector<float>{s[2], s[3]}), c.end) << c.line;
    EXPECT_NEAR(path.layers[0].extrusion_mm, c.extrusion_mm, 1e-9) << c.line;
    EXPECT_NEAR(path.layers[0].travel_mm, c.travel_mm, 1e-9) << c.line;
  }
}

TEST(Toolpath, LayersBeginOnlyAtAMarkerFollowedByZ) {
  EXPECT_TRUE(parse("G1 X10 E1\nG1 X20 E1\n").layers.empty());
  EXPECT_FALSE(parse("G1 X10 E1\n").bbox);
  // std::from_chars reads "nan" and "inf" as numbers, so refusing them is a check of its own. The
  // marker stays in force until a usable Z comes, which is how 0.75 begins the third layer.
  Toolpath path = parse(
      ";Z:5\n"                          // no marker before it: no layer
      "; CHANGE_LAYER\n; Z_HEIGHT: 0.3\n; Z_HEIGHT: 0.9\n"  // the second Z is ignored
      ";LAYER_CHANGE\n;Z:bad\n;Z:0.5\n"  // an unreadable Z is skipped, the next one begins the layer
      ";LAYER_CHANGE\n;Z:nan\n;Z:inf\n;Z:0.75\n");
  ASSERT_EQ(path.layers.size(), 3u);
  EXPECT_DOUBLE_EQ(path.layers[0].z, 0.3);
  EXPECT_DOUBLE_EQ(path.layers[1].z, 0.5);
  EXPECT_DOUBLE_EQ(path.layers[2].z, 0.75);
}

TEST(Toolpath, HeightsFromCommentsOrFromTheZStep) {
  // In the fifth layer the Z step would be 0.81 - 0.7 = 0.11, and the later LAYER_HEIGHT comment
  // replaces it with 0.08. In the sixth the height comes before the Z and still counts for the
  // layer that this Z begins.
  Toolpath path = parse(
      ";LAYER_CHANGE\n;Z:0.3\n"                       // no height: its Z (first layer)
      ";LAYER_CHANGE\n;Z:0.5\n;HEIGHT:0.15\n;HEIGHT:0.12\n"  // the second height is kept for the next layer...
      ";LAYER_CHANGE\n;Z:0.62\n"                      // ...but the marker cleared it: Z step, 4 decimals
      ";LAYER_CHANGE\n;Z:0.7\n;HEIGHT:0.1\n;HEIGHT:0.09\n"
      ";Z:0.8\n;LAYER_CHANGE\n;Z:0.81\n"              // the Z without a marker changes nothing
      "; LAYER_HEIGHT: 0.08\n"                        // the Bambu style, for the current layer
      "; CHANGE_LAYER\n; LAYER_HEIGHT: 0.07\n; Z_HEIGHT: 1.0\n");  // before Z: pending, taken by the layer
  std::vector<double> heights;
  for (const Layer& layer : path.layers) heights.push_back(*layer.height);
  EXPECT_EQ(heights, (std::vector<double>{0.3, 0.15, 0.12, 0.1, 0.08, 0.07}));
}

TEST(Toolpath, KindsOfMoves) {
  Toolpath path = parse(
      "G1 X50 Y50 E3\n"  // before the first layer: moves the head, not drawn
      ";LAYER_CHANGE\n;Z:0.2\n"
      "G1 X60 Y50 E1\n"  // before any feature: custom
      ";TYPE:Perimeter\nG1 X70 E1\n"
      "G1 X71 E-0.5\n"   // negative E: wipe
      "; WIPE_START\nG1 X72\nG1 X73 E0.2\n; WIPE_END\n"  // no E in a wipe: wipe; positive E keeps the kind
      "G1 X74\n"         // travel
      "G1 Z0.4\nG1 E-1\n"  // no X or Y change: not recorded
      "; FEATURE: Wipe tower\nG1 X75 E1\n;TYPE:Something new\nG1 X76 E1\n");
  ASSERT_EQ(path.layers.size(), 1u);
  const std::uint8_t custom = KIND_CUSTOM, inner = *KIND_INDEX.find("inner_wall"), wipe = KIND_WIPE,
                     travel = KIND_TRAVEL, tower = *KIND_INDEX.find("prime_tower"), other = KIND_OTHER;
  EXPECT_EQ(path.layers[0].kinds, (std::vector<std::uint8_t>{custom, inner, wipe, wipe, inner, travel, tower, other}));
  // The move before the layer is not drawn but still sets the start point at 50, 50.
  EXPECT_EQ(segment(path.layers[0], 0), (std::vector<float>{50, 50, 60, 50}));
  EXPECT_EQ(path.bbox, (std::array<double, 4>{50, 50, 76, 50}));
}

TEST(Toolpath, FeatureNames) {
  // Case and surrounding spaces do not matter. Names that contain another name, such as "Support
  // material interface" and "Support material", must still be told apart. "Wipe" gives other,
  // because the wipe kind comes from how a move extrudes, not from a feature name.
  const std::pair<const char*, const char*> cases[] = {
      {"External perimeter", "outer_wall"}, {"  OUTER WALL ", "outer_wall"}, {"Perimeter", "inner_wall"},
      {"Overhang perimeter", "overhang_wall"}, {"Floating vertical shell", "overhang_wall"},
      {"Internal infill", "sparse_infill"}, {"Solid infill", "solid_infill"}, {"Top solid infill", "top_surface"},
      {"Bottom surface", "bottom_surface"}, {"Internal Bridge", "bridge"}, {"Bridge infill", "bridge"},
      {"Gap fill", "gap_fill"}, {"Support material", "support"}, {"Support transition", "support"},
      {"Support material interface", "support_interface"}, {"Skirt/Brim", "skirt_brim"}, {"Brim", "skirt_brim"},
      {"Prime tower", "prime_tower"}, {"Ironing", "ironing"}, {"Custom", "custom"}, {"Wipe", "other"}, {"", "other"},
  };
  for (auto [name, key] : cases) EXPECT_EQ(KINDS[kind_of(name)].key, key) << name;
}

TEST(Toolpath, AbsoluteExtrusionAndG92) {
  // With M82 the E word is a position: the register stands at 5 when the layer begins, so E5.5
  // extrudes 0.5. After G92 E0, 0.4 extrudes 0.4 and 0.3 takes back 0.1. M83 makes E relative, so
  // the last 0.3 extrudes although the number has not changed.
  Toolpath path = parse(
      "M82\nG92 E0\nG1 E5\n;LAYER_CHANGE\n;Z:0.2\n"
      "G1 X10 E5.5\n"     // 0.5 past the register
      "G92 E0\nG1 X20 E0.4\n"
      "G1 X30 E0.3\n"     // going back: a wipe
      "M83\nG1 X40 E0.3\n");
  ASSERT_EQ(path.layers.size(), 1u);
  const std::uint8_t custom = KIND_CUSTOM;
  EXPECT_EQ(path.layers[0].kinds, (std::vector<std::uint8_t>{custom, custom, KIND_WIPE, custom}));
}

TEST(Toolpath, ArcsAreCutIntoChords) {
  struct Case {
    const char* what;
    std::string move;
    std::size_t chords;
    double length;
    std::vector<float> first_chord_end;
  };
  // The length of the true arc, about 15.708 mm. The eight chords add up to about 15.683, so a
  // length summed over chords would miss the 1e-9 tolerance.
  const double quarter = 10 * M_PI / 2;
  // The quarter's eight chords turn 90 / 8 = 11.25 degrees each, which puts the first end at about
  // 9.808, 1.951. The clockwise arc between the same points goes the long way round, 270 degrees.
  // An empty first_chord_end means that this point is not checked.
  const Case cases[] = {
      {"counter-clockwise quarter of radius 10", "G1 X10 Y0\nG3 X0 Y10 I-10 J0 E1\n", 8, quarter,
       {static_cast<float>(10 * std::cos(M_PI / 16)), static_cast<float>(10 * std::sin(M_PI / 16))}},
      {"clockwise three quarters", "G1 X10 Y0\nG2 X0 Y10 I-10 J0 E1\n", 23, 3 * quarter, {}},
      {"radius given by R alone is a straight move", "G1 X10 Y0\nG2 X0 Y10 R10 E1\n", 1, std::sqrt(200.0), {0, 10}},
      {"a vanishing radius is a straight move", "G1 X10 Y0\nG3 X0 Y10 I0 J0.0000001 E1\n", 1, std::sqrt(200.0), {0, 10}},
  };
  for (const Case& c : cases) {
    Toolpath path = one_layer(c.move);
    const Layer& layer = path.layers.at(0);
    ASSERT_EQ(layer.segments(), c.chords + 1) << c.what;  // the travel to the start comes first
    EXPECT_NEAR(layer.extrusion_mm, c.length, 1e-9) << c.what;
    // Index 0 is the travel, so the last chord has the index c.chords. Its end must be the
    // commanded point exactly, with no rounding left from the angle.
    std::vector<float> last = segment(layer, c.chords);
    EXPECT_EQ(last[2], 0.0f) << c.what;
    EXPECT_EQ(last[3], 10.0f) << c.what;
    if (!c.first_chord_end.empty()) {
      std::vector<float> first = segment(layer, 1);
      EXPECT_NEAR(first[2], c.first_chord_end[0], 1e-5) << c.what;
      EXPECT_NEAR(first[3], c.first_chord_end[1], 1e-5) << c.what;
    }
  }
  // The bulge of an arc does not widen the extent: only its end points do.
  EXPECT_EQ(one_layer("G1 X10 Y0\nG3 X0 Y10 I-10 J0 E1\n").bbox, (std::array<double, 4>{0, 0, 10, 10}));
}

TEST(Toolpath, WithoutM73TheSlicersOwnEstimateGivesTheTime) {
  struct Case {
    const char* gcode;
    std::optional<std::int64_t> total_min;
  };
  // The seconds round to the nearest minute: 1440 + 120 + 3 = 1563 minutes and 31 seconds give
  // 1564, while 29 seconds give 0. A line with both times counts the total, not the model time. An
  // unreadable time or one for the silent mode leaves no value.
  const Case cases[] = {
      {"; estimated printing time (normal mode) = 1d 2h 3m 31s\n", 1564},  // 1563 min 31 s
      {"; estimated printing time (normal mode) = 29s\n", 0},
      {"; model printing time: 1h 5m 20s; total estimated time: 1h 12m 3s\n", 72},
      {"; total estimated time: 45m\n", 45},
      {"; estimated printing time (normal mode) = soon\n", std::nullopt},
      {"; estimated printing time (silent mode) = 3m 3s\n", std::nullopt},
      // M73 wins wherever it stands.
      {"; estimated printing time (normal mode) = 2m 59s\nM73 P0 R2\n", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.gcode).total_min, c.total_min) << c.gcode;
}

TEST(Toolpath, RemainingMinutesFromM73) {
  Toolpath path = parse(
      "M73 P0 R42\n"
      ";LAYER_CHANGE\n;Z:0.2\nM73 Q0 S40\n"  // no R: ignored
      ";LAYER_CHANGE\n;Z:0.4\nM73 P10 R30\nM73 P20 R25\n"  // the layer's first own value counts
      ";LAYER_CHANGE\n;Z:0.6\n"                              // carries the last seen value
      ";LAYER_CHANGE\n;Z:0.8\nM73 P99 R99999999999999999999999\n");  // too large: no time
  ASSERT_EQ(path.layers.size(), 4u);
  EXPECT_EQ(path.total_min, 42);
  std::vector<std::optional<std::int64_t>> remaining;
  for (const Layer& layer : path.layers) remaining.push_back(layer.remaining_min);
  EXPECT_EQ(remaining, (std::vector<std::optional<std::int64_t>>{42, 30, 25, 25}));
  Json facts_of = facts(path);
  EXPECT_EQ(facts_of["layers"][1]["start_min"], 12);
  EXPECT_EQ(facts(parse(";LAYER_CHANGE\n;Z:0.2\n"))["layers"][0]["start_min"], nullptr);
  EXPECT_EQ(facts(parse("M73 R5\n;LAYER_CHANGE\n;Z:0.2\nM73 R9\n"))["layers"][0]["start_min"], 0);  // never below 0
}

TEST(Toolpath, ReadInPiecesGivesTheSameToolpath) {
  // The lone carriage return after the first E1 ends a line too, which the segment count below
  // confirms: one move, 16 chords of the G2 and three moves of the second layer.
  std::string text =
      "M73 P0 R9\r\n;LAYER_CHANGE\r\n;Z:0.2\r\n;TYPE:Perimeter\nG1 X1 Y2 E1\rG2 X3 Y2 I1 J0 E1\n"
      ";LAYER_CHANGE\n;Z:0.4\n  G1 X5 Y5 E0.5  \n\n\tG1 X0 Y0\nG1 X9 Y9 E1";  // the last line has no line feed
  const std::string whole = facts(parse(text)).dump();
  // A piece size of 1 splits words and the CR LF pairs between calls, so the parser has to keep an
  // unfinished line from one feed to the next, and finish() has to read the last one.
  for (std::size_t piece : {1, 2, 7, 64}) {
    ToolpathParser parser;
    for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(std::string_view(text).substr(at, piece));
    EXPECT_EQ(facts(parser.finish()).dump(), whole) << piece;
  }
  Json f = facts(parse(text));
  EXPECT_EQ(f["layer_count"], 2);
  EXPECT_EQ(f["segments"], 1 + 16 + 3);  // a half circle is 16 chords
}

TEST(Toolpath, OverlongLinesAreSkippedWhole) {
  // The move stands at the start of the line, well within the limit, and must still be dropped
  // with the rest. A parser that cut the line short would draw two segments; here the one segment
  // runs from 0 to 2.
  std::string text = ";LAYER_CHANGE\n;Z:0.2\nG1 X1 E1 ;" + std::string(MAX_LINE_BYTES, 'x') + "\nG1 X2 E1\n";
  for (std::size_t piece : {text.size(), std::size_t{4096}}) {
    ToolpathParser parser;
    for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(std::string_view(text).substr(at, piece));
    Toolpath path = parser.finish();
    ASSERT_EQ(path.layers.size(), 1u);
    EXPECT_EQ(path.layers[0].segments(), 1u);
    EXPECT_EQ(segment(path.layers[0], 0), (std::vector<float>{0, 0, 2, 0}));
  }
}

// memcpy can read from an offset that is not aligned for a 32-bit number. The value is taken in
// the machine's own byte order, which fits the payload's little-endian numbers on a little-endian
// machine. Four bytes must remain after `at`.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(Toolpath, PayloadLayout) {
  EXPECT_EQ(payload(parse("")), std::string("TVTP\0\0\0\0", 8));
  // A layer without segments is its head alone.
  EXPECT_EQ(payload(parse(";LAYER_CHANGE\n;Z:1\n;HEIGHT:0.5\n")), std::string("TVTP\1\0\0\0\0\0\x80\x3f\0\0\0\x3f\0\0\0\0", 20));
  Toolpath path = parse(";LAYER_CHANGE\n;Z:0.2\n;HEIGHT:0.2\nG1 X1 E1\nG1 X2\nG1 X3 E1\nG1 X4 E-1\nG1 X5 E1\n"
                        ";LAYER_CHANGE\n;Z:0.4\nG1 X6 E1\n");
  std::string bytes = payload(path);
  ASSERT_EQ(bytes.size(), 8 + (12 + 17 * 5 + 3) + (12 + 17 * 1 + 3));
  EXPECT_EQ(bytes.substr(0, 4), "TVTP");
  EXPECT_EQ(u32_at(bytes, 4), 2u);
  float z, height, x1;
  std::memcpy(&z, bytes.data() + 8, 4);
  std::memcpy(&height, bytes.data() + 12, 4);
  EXPECT_EQ(z, 0.2f);
  EXPECT_EQ(height, 0.2f);
  EXPECT_EQ(u32_at(bytes, 16), 5u);
  // The coordinates begin at 20 (8 for the file head, 12 for the layer's). The fifth segment is
  // four times 16 bytes further on, and 8 more skip its x0 and y0.
  std::memcpy(&x1, bytes.data() + 20 + 16 * 4 + 8, 4);
  EXPECT_EQ(x1, 5.0f);
  // The kinds begin after five times 16 bytes of coordinates: 15 for custom, 0 for travel, 16 for
  // wipe.
  EXPECT_EQ(bytes.substr(20 + 80, 8), std::string("\x0f\x00\x0f\x10\x0f\0\0\0", 8));  // kinds, then padding
  const std::size_t second = 8 + 12 + 17 * 5 + 3;
  EXPECT_EQ(u32_at(bytes, second + 8), 1u);

  // With false, travel and wipe segments are left out, and the count and padding follow the three
  // that remain.
  std::string drawn = payload(path, false);
  ASSERT_EQ(drawn.size(), 8 + (12 + 17 * 3 + 1) + (12 + 17 + 3));
  EXPECT_EQ(u32_at(drawn, 16), 3u);
  EXPECT_EQ(drawn.substr(20 + 48, 4), std::string("\x0f\x0f\x0f\0", 4));
}

TEST(ToolpathFacts, FeaturesLongestFirstAndTiesInOrderOfAppearance) {
  // In the first layer solid infill and bridge both measure 3 mm, so the one printed first leads.
  // Over both layers inner wall has 2 + 3 = 5 mm and bridge 3 + 1.96 = 4.96, which rounds to 5.0
  // too.
  Toolpath path = parse(
      ";LAYER_CHANGE\n;Z:0.2\n;HEIGHT:0.2\n"
      ";TYPE:Perimeter\nG1 X2 E1\n;TYPE:Solid infill\nG1 X5 E1\n;TYPE:Bridge infill\nG1 X8 E1\n;TYPE:Skirt\nG1 X8.04 E1\n"
      ";LAYER_CHANGE\n;Z:0.4\n;TYPE:Bridge infill\nG1 X10 E1\n;TYPE:Perimeter\nG1 X13 E1\nG1 X20 Y20\n");
  Json f = facts(path, std::pair{250.0, 210.0});
  auto keys = [](const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item["kind"]);
    return out;
  };
  EXPECT_EQ(keys(f["layers"][0]["features"]), (std::vector<std::string>{"solid_infill", "bridge", "inner_wall", "skirt_brim"}));
  EXPECT_EQ(keys(f["totals"]), (std::vector<std::string>{"inner_wall", "bridge", "solid_infill", "skirt_brim"}));
  EXPECT_EQ(f["totals"][0], (Json{{"kind", "inner_wall"}, {"name", "Inner wall"}, {"mm", 5.0}}));
  // 0.04 mm rounds to 0.0, yet the feature stays in the list.
  EXPECT_EQ(f["layers"][0]["features"][3]["mm"], 0.0);
  EXPECT_EQ(f["layer_count"], 2);
  EXPECT_EQ(f["top_z"], 0.4);
  EXPECT_EQ(f["layer_heights"], (Json{0.2}));
  EXPECT_EQ(f["first_layer_height"], 0.2);
  EXPECT_EQ(f["total_min"], nullptr);
  EXPECT_EQ(f["extrusion_mm"], 13.0);
  // From 13, 0 to 20, 20 is the square root of 449, about 21.19. The extent below ends at 13, so
  // travel does not widen it.
  EXPECT_EQ(f["travel_mm"], 21.2);
  EXPECT_EQ(f["bbox"], (Json{0.0, 0.0, 13.0, 0.0}));
  EXPECT_EQ(f["plate_size"], (Json{250.0, 210.0}));
  EXPECT_EQ(f["kinds"].size(), 18u);
  // Index 16 is the same number as the wipe byte 0x10 in the payload, so a reader can look kinds
  // up here by position.
  EXPECT_EQ(f["kinds"][16], (Json{{"kind", "wipe"}, {"name", "Wipe (retraction move)"}, {"colour", "#b8bfcb"}}));
  EXPECT_EQ(f["layers"][1], (Json{{"number", 2}, {"z", 0.4}, {"height", 0.2}, {"segments", 3}, {"extrusion_mm", 5.0},
                                  {"travel_mm", 21.2},
                                  {"features", Json{Json{{"kind", "inner_wall"}, {"name", "Inner wall"}, {"mm", 3.0}},
                                                    Json{{"kind", "bridge"}, {"name", "Bridge"}, {"mm", 2.0}}}},
                                  {"start_min", nullptr}}));
}

TEST(ToolpathFacts, NoLayers) {
  Json f = facts(parse("G1 X1 E1\n"));
  EXPECT_EQ(f["layer_count"], 0);
  EXPECT_EQ(f["top_z"], 0.0);
  EXPECT_EQ(f["first_layer_height"], 0.0);
  EXPECT_EQ(f["layer_heights"], Json::array());
  EXPECT_EQ(f["bbox"], nullptr);
  EXPECT_EQ(f["plate_size"], nullptr);
  EXPECT_EQ(f["totals"], Json::array());
}

TEST(ToolpathFacts, RoundingAndFriendlyLengths) {
  EXPECT_EQ(round_to(0.1 + 0.2, 3), 0.3);
  EXPECT_EQ(round_to(2.675, 2), 2.67);  // the double below 2.675
  // -0.0 == 0.0 holds, so the sign is checked apart in the next line; a negative zero would be
  // written as "-0.0".
  EXPECT_EQ(round_to(-0.04, 1), 0.0);
  EXPECT_FALSE(std::signbit(round_to(-0.04, 1)));
  // The unit is chosen before rounding: 999.6 is below 1000 and stays in millimetres, though it
  // shows as 1000.
  const std::pair<double, const char*> cases[] = {
      {850, "850 mm"}, {999.6, "1000 mm"}, {1000, "1.0 m"}, {1500, "1.5 m"}, {0.4, "0 mm"}, {123456, "123.5 m"}};
  for (auto [mm, words] : cases) EXPECT_EQ(friendly_mm(mm), words) << mm;
}

}  // namespace
}  // namespace tolvane::analysis

namespace tolvane::analysis {
namespace {

// The quick reading of short decimals must give the very double std::from_chars gives.
TEST(DecimalValue, EqualsFromCharsOnEveryShape) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 200000; ++round) {
    std::string span = random() % 4 == 0 ? "-" : "";
    int whole = static_cast<int>(random() % 9), fraction = static_cast<int>(random() % 9);
    for (int i = 0; i < whole; ++i) span += static_cast<char>('0' + random() % 10);
    if (whole == 0) span += '0';
    if (fraction > 0) {
      span += '.';
      for (int i = 0; i < fraction; ++i) span += static_cast<char>('0' + random() % 10);
    }
    double expected = 0;
    std::from_chars(span.data(), span.data() + span.size(), expected);
    std::optional<double> got = decimal_value(span);
    ASSERT_TRUE(got) << span;
    // Comparing bits tells -0.0 from 0.0, which == does not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(expected)) << span;
  }
  // The last two exceed 2^53 when their digits are taken as one integer. A double cannot hold each
  // integer of that size, so a shortcut by integer and power of ten could round twice.
  for (const char* edge : {"-0", "0.000000000000001", "999999999999999", "9999999999999999.5", "1234567890.12345678"}) {
    double expected = 0;
    std::from_chars(edge, edge + std::strlen(edge), expected);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*decimal_value(edge)), std::bit_cast<std::uint64_t>(expected)) << edge;
  }
  // The whole span has to be one number. The line reader takes 1.2 from X1.2.3, so it must end the
  // span before the second point.
  EXPECT_FALSE(decimal_value("1.2.3"));
  EXPECT_FALSE(decimal_value("-"));
  EXPECT_FALSE(decimal_value(""));
}

}  // namespace
}  // namespace tolvane::analysis
