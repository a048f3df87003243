// The pre-flight warnings on projects written from tables: objects made of boxes at known places,
// so every number in a sentence can be worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "analysis/object_measures.hpp"
#include "analysis/preflight.hpp"
#include "analysis/preflight_checker.hpp"
#include "analysis/preflight_words.hpp"
#include "backends/registry.hpp"
#include "backends/slicer_backend.hpp"
#include "project/project_session.hpp"
#include "support/table_project.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::analysis {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TableObject;
using testing::TablePlate;
using testing::TableProject;

// ---- Words ------------------------------------------------------------------------------------

TEST(PreflightWords, AreasMillimetresAndHeights) {
  // From 100 mm² upwards the words change to square centimetres, with at most two significant
  // digits: 1234 reads 12 and 104 reads 1, in the singular. Below that the figure is coarse, and
  // it does not sink to nothing: 2 and 0 both read 5.
  const std::pair<double, const char*> areas[] = {
      {150, "about 1.5 square centimetres"}, {100, "about 1 square centimetre"}, {12, "about 10 square millimetres"},
      {2, "about 5 square millimetres"},     {0, "about 5 square millimetres"}, {1600, "about 16 square centimetres"},
      {999, "about 10 square centimetres"},  {104, "about 1 square centimetre"}, {87.5, "about 90 square millimetres"},
      {1234, "about 12 square centimetres"}
  };
  for (const auto& [mm2, words] : areas) EXPECT_EQ(area_words(mm2), words) << mm2;

  // Halves go to the even neighbour, and nothing reads "-0".
  const std::pair<double, const char*> whole[] = {{2.5, "2"}, {3.5, "4"}, {-0.4, "0"}, {-0.0, "0"}, {249.6, "250"}};
  for (const auto& [mm, text] : whole) EXPECT_EQ(whole_mm(mm), text) << mm;

  // Each row gives the lowest and highest point of an overhang. Points below the plate count as
  // being at it, as with -3 to 0.4. Heights close together merge into one: 19.6 and 21.4 would
  // round to 20 and 21, yet they read as a single "about 20".
  const std::tuple<double, double, const char*> heights[] = {
      {0, 0, "right at the plate"},
      {-3, 0.4, "right at the plate"},
      {0.2, 12.4, "from the plate up to 12 mm above it"},
      {20, 20, "about 20 mm above the plate"},
      {19.6, 21.4, "about 20 mm above the plate"},
      {5, 30, "between 5 and 30 mm above the plate"},
  };
  for (const auto& [low, high, text] : heights) EXPECT_EQ(overhang_heights(low, high), text) << low << " " << high;
}

// A measurement and its limit never read the same number.
TEST(PreflightWords, AMeasurementBesideItsLimitNeverReadsTheSame) {
  // A limit with one or two measurements, and the text expected for each. The two measurement
  // lists run in the same order.
  struct Case {
    double limit;
    std::vector<double> measured;
    std::string limit_text;
    std::vector<std::string> measured_text;
  };
  // Decimals are added only until the two numbers differ. 250.3 needs one, but 250.04 needs two,
  // since one would give 250.0 beside 250. Each measurement is treated by itself: against 25, the
  // 30 stays whole while 25.2 keeps its decimal.
  const Case cases[] = {
      {250, {250.3}, "250", {"250.3"}},
      {250, {261}, "250", {"261"}},
      {250, {250.04}, "250", {"250.04"}},
      {20, {19.6}, "20", {"19.6"}},
      {25, {30, 25.2}, "25", {"30", "25.2"}},
      {120.4, {120.45}, "120.4", {"120.5"}},
      {120, {120.04}, "120", {"120.04"}},
  };
  for (const Case& c : cases) {
    MmTexts texts = mm_against(c.limit, {c.measured[0]});
    // The calls are spelled out for one and for two measurements. A case with three would pass
    // only its first value, so a longer case needs another branch here.
    if (c.measured.size() == 2) texts = mm_against(c.limit, {c.measured[0], c.measured[1]});
    EXPECT_EQ(texts.limit, c.limit_text) << c.limit;
    EXPECT_EQ(texts.measured, c.measured_text) << c.limit;
  }
  // Half a millimetre keeps its decimal, because as a whole number it would read as no gap or a
  // full millimetre; 3.2 below is large enough to drop it.
  EXPECT_EQ(gap_mm(0.5), "0.5");
  // A threshold is shown as the file gave it, never in exponent form.
  const std::pair<double, const char*> thresholds[] = {{45, "45"}, {52.5, "52.5"}, {0.00001, "0.00001"}, {52.123456789, "52.123456789"}};
  for (const auto& [degrees, text] : thresholds) EXPECT_EQ(plain_decimal(degrees), text);
  EXPECT_EQ(gap_mm(3.2), "3");
}

// ---- The table of projects --------------------------------------------------------------------

TableObject box_object(std::string name, geometry::Box box, geometry::Vec3 position = {0, 0, 0}) {
  // The box is given in the object's own coordinates and the position shifts it: a box from 0 to
  // 10 in X placed at 100 covers 100 to 110 on the plate.
  TableObject object;
  object.name = std::move(name);
  object.boxes = {box};
  object.position = position;
  return object;
}

// A 10 x 10 mm pillar `stem` tall under a 40 x 40 x 2 mm cap.
TableObject mushroom(std::string name, double stem, geometry::Vec3 position) {
  // The two boxes only touch, so the whole 40 x 40 underside of the cap counts as overhang, 1600
  // mm², including the part resting on the stem. The foot is 100 mm² and the total height is the
  // stem plus 2 mm.
  TableObject object;
  object.name = std::move(name);
  object.boxes = {{-5, -5, 0, 5, 5, stem}, {-20, -20, stem, 20, 20, stem + 2}};
  object.position = position;
  return object;
}

// The arguments are finished phrases, units included, so the expected text does not pass through
// the word helpers under test. A change of wording in the warning has to be repeated here.
std::string supports_text(const std::string& name, const std::string& area, const std::string& rule,
                          const std::string& flattest, const std::string& heights) {
  return name + ": supports are off, but " + area + " of it faces downward at " + rule +
         ", with nothing underneath. The flattest part is " + flattest + ", " + heights +
         ". The slicer would put supports there if supports were on - see the Support tab - unless you know these are "
         "short bridges the printer can span.";
}
// The phrase for the fallback of 45 degrees, expected both when the project has no threshold and
// when it has one that cannot be used.
const std::string RULE_OF_THUMB =
    "less than 45 degrees from horizontal, the usual rule of thumb because the project's threshold could not be read";
// Fits a mushroom with a 5 mm stem: the cap's underside is 1600 mm² at height 5. At that height
// the small foot draws no contact warning, so the supports sentence stands alone, unlike the one
// with a 20 mm stem.
std::string short_cap(const std::string& name) {
  return supports_text(name, "about 16 square centimetres", RULE_OF_THUMB, "fully horizontal",
                       "about 5 mm above the plate");
}

// `apart` brings its own verb, because the sentence has two forms: "are only 3 mm apart" and
// "touch or overlap".
std::string radius_text(const std::string& a, const std::string& b, const std::string& apart, const std::string& radius) {
  return a + " and " + b + " " + apart + ", but by-object printing on this printer needs at least " + radius +
         " mm between objects - the printhead's clearance radius - or it would hit the finished one. Move them apart "
         "(Placement tab), or print by layer (Others tab, print sequence).";
}

// The closing advice shared by the floating and the sunk warnings.
const std::string SET_DOWN =
    "Auto-orient it on the Placement tab - that sets it down onto the plate - or open the project in the slicer, which "
    "drops objects onto the plate.";

// One project and the exact outcome it must give. Warnings are compared by position, so their
// order matters. The expected ids follow the order of the table's objects in steps of two: the
// first object is "2", the second "4", the third "6". Leaving `unchecked` out demands that every
// shape could be measured.
struct Case {
  std::string what;
  TableProject project;
  std::vector<Warning> expected;
  std::vector<std::string> unchecked = {};
  const PreflightKeys* keys = &ORCA_FAMILY_KEYS;
};

// Two 10 x 10 x 5 mm boxes side by side, `gap` apart along X.
std::vector<TableObject> pair_apart(double gap, std::string plate = "1", double x = 100) {
  // Left covers x to x + 10 and Right starts at x + 10 + gap, with the same Y, so the gap is the
  // true distance between the outlines. At 5 mm tall on a 10 x 10 mm foot, neither box draws a
  // contact or lever warning of its own.
  std::vector<TableObject> pair = {box_object("Left", {0, 0, 0, 10, 10, 5}, {x, 100, 0}),
                                   box_object("Right", {0, 0, 0, 10, 10, 5}, {x + 10 + gap, 100, 0})};
  for (TableObject& object : pair) object.plate = plate;
  return pair;
}

// Builds the whole table that the test below walks through. Many cases are copies of an earlier
// one with a few fields replaced, so whatever a copy does not set again carries over; changing a
// base case also changes the cases copied from it.
std::vector<Case> cases() {
  std::vector<Case> all;
  const Json supports_on = {{"enable_support", "1"}};
  {
    Case c{"a clean project", {}, {}};
    c.project.objects = {box_object("Cube", {-10, -10, 0, 10, 10, 20}, {100, 100, 0}),
                         box_object("Plate", {0, 0, 0, 30, 30, 5}, {150, 150, 0})};
    // The limits are present and readable, so the empty result comes from objects that stay within
    // them and not from missing keys. Printing by layer leaves the radius out of play.
    c.project.settings = {{"enable_support", "1"}, {"print_sequence", "by layer"}, {"printable_height", "250"},
                          {"brim_type", "auto_brim"}, {"extruder_clearance_radius", "35"}};
    all.push_back(c);
  }
  {
    Case c{"the mushroom", {}, {}};
    c.project.objects = {mushroom("Mushroom", 20, {128, 128, 0})};
    // The brim setting picks the advice in the contact warning. "no_brim" leads to "Add a brim";
    // further down, "outer_only" leads to the raft and "auto_brim" to a brim set by hand.
    c.project.settings = {{"enable_support", "0"}, {"support_threshold_angle", "30"}, {"brim_type", "no_brim"}};
    // Worked out from the mushroom with a 20 mm stem: underside 40 x 40 = 1600 mm² at height 20,
    // foot 10 x 10 = 100 mm², top at 22 mm. Both warnings belong to the same object, supports
    // first.
    c.expected = {
        {"supports", "2",
         "Mushroom: supports are off, but about 16 square centimetres of it faces downward at less than 30 degrees from "
         "horizontal, your overhang angle threshold, with nothing underneath. The flattest part is fully horizontal, "
         "about 20 mm above the plate. The slicer would put supports there if supports were on - see the Support tab - "
         "unless you know these are short bridges the printer can span."},
        {"contact", "2",
         "Mushroom stands on only about 1 square centimetre of plate (its outline covers about 16 square centimetres) "
         "and is 22 mm tall: a small foot that can come loose mid-print. Add a brim (Adhesion tab). Or auto-orient the "
         "object on the Placement tab so a bigger flat side lies down."},
    };
    all.push_back(c);
  }
  {
    // An object's own switch wins over the project's, both ways.
    Case c{"supports overridden per object", {}, {}};
    TableObject own_on = mushroom("Own supports", 5, {60, 60, 0});
    own_on.overrides = {{"enable_support", "1"}};
    TableObject plain = mushroom("Plain", 5, {160, 60, 0});
    c.project.objects = {own_on, plain};
    c.project.settings = {{"enable_support", "0"}};
    c.expected = {{"supports", "4", short_cap("Plain")}};
    all.push_back(c);

    Case reverse{"supports off for one object", {}, {}};
    TableObject own_off = mushroom("Own choice", 5, {60, 60, 0});
    // The switches here are written as words, where the case above used "1" and "0"; both
    // spellings must be understood for supports, in the project's settings and in an object's own.
    own_off.overrides = {{"enable_support", "false"}};
    reverse.project.objects = {own_off, mushroom("Supported", 5, {160, 60, 0})};
    reverse.project.settings = {{"enable_support", "true"}};
    reverse.expected = {{"supports", "2", short_cap("Own choice")}};
    all.push_back(reverse);
  }
  // None of these is a usable angle. 0 and 90 are numbers but lie at the ends of the range,
  // "1e999" overflows a double, and "nan" and "-inf" parse as numbers without being finite. Each
  // must fall back to 45 degrees instead of silencing the check.
  for (const char* threshold : {"0", "90", "abc", "nan", "1e999", "-inf", ""}) {
    Case c{std::string("an unreadable threshold ") + threshold, {}, {}};
    c.project.objects = {mushroom("Cap", 5, {100, 100, 0})};
    c.project.settings = {{"enable_support", "0"}, {"support_threshold_angle", threshold}};
    c.expected = {{"supports", "2", short_cap("Cap")}};
    all.push_back(c);
  }
  {
    // The object's own threshold counts, and "52.5%" reads as 52.5 degrees.
    Case c{"a threshold of the object's own", {}, {}};
    TableObject own = mushroom("Own", 5, {100, 100, 0});
    own.overrides = {{"support_threshold_angle", "52.5%"}};
    c.project.objects = {own};
    // The project's own value is unusable, so the expected 52.5 can only have come from the
    // object's override.
    c.project.settings = {{"enable_support", "0"}, {"support_threshold_angle", "nan"}};
    c.expected = {{"supports", "2",
                   supports_text("Own", "about 16 square centimetres",
                                 "less than 52.5 degrees from horizontal, your overhang angle threshold",
                                 "fully horizontal", "about 5 mm above the plate")}};
    all.push_back(c);
  }
  {
    // A 30 x 30 mm block with a ledge whose underside is 60 mm² of a 5,000 mm² surface (1.2 %);
    // a 40 mm² ledge (0.8 %) is not worth a warning.
    Case c{"significant overhangs", {}, {}};
    TableObject sixty;
    sixty.name = "Sixty";
    // The block has 1800 + 120 x 25.4 = 4848 mm² of surface and the 6 x 10 x 1 ledge has 152,
    // together 5000. The full 60 mm² underside counts, although half of it rests against the
    // block.
    sixty.boxes = {{0, 0, 0, 30, 30, 25.4}, {27, 0, 25.4, 33, 10, 26.4}};
    sixty.position = {50, 50, 0};
    TableObject forty;
    forty.name = "Forty";
    // Solved so that this object's surface is 5000 mm² as well: 1800 for the block's top and
    // bottom, 108 for the ledge, and the rest as side walls with a 120 mm perimeter, about 25.77
    // mm high. Only the ledge's share differs between the two objects.
    const double h = (5000 - 108 - 1800) / 120.0;
    forty.boxes = {{0, 0, 0, 30, 30, h}, {28, 0, h, 32, 10, h + 1}};
    forty.position = {150, 50, 0};
    c.project.objects = {sixty, forty};
    c.project.settings = {{"enable_support", "0"}, {"support_threshold_angle", "45"}};
    c.expected = {{"supports", "2",
                   supports_text("Sixty", "about 60 square millimetres",
                                 "less than 45 degrees from horizontal, your overhang angle threshold",
                                 "fully horizontal", "about 25 mm above the plate")}};
    all.push_back(c);
  }
  {
    Case c{"objects too close when printed one by one", {}, {}};
    c.project.objects = pair_apart(3);
    // A radius of 35 against a gap of 3. The cases that follow start from this one, so its
    // sequence and radius stay in force until a copy replaces them.
    c.project.settings = {{"print_sequence", "by object"}, {"extruder_clearance_radius", "35"}};
    c.expected = {{"radius", "2", radius_text("Left", "Right", "are only 3 mm apart", "35")}};
    all.push_back(c);

    Case touching = c;
    touching.what = "objects that touch";
    // 0.4 mm is a real gap, but it is worded as touching; from 0.5 on, as two cases further down,
    // the number is given.
    touching.project.objects = pair_apart(0.4);
    touching.expected = {{"radius", "2", radius_text("Left", "Right", "touch or overlap", "35")}};
    all.push_back(touching);

    Case by_layer = c;
    by_layer.what = "objects close but printed by layer";
    by_layer.project.settings["print_sequence"] = "by layer";
    by_layer.expected = {};
    all.push_back(by_layer);

    // The numbers a user reads must differ when they do: 0.5 mm is not "0 mm", 19.6 is not 20.
    Case half = c;
    half.what = "a gap of half a millimetre";
    half.project.objects = pair_apart(0.5);
    half.project.settings["extruder_clearance_radius"] = "20";
    half.expected = {{"radius", "2", radius_text("Left", "Right", "are only 0.5 mm apart", "20")}};
    all.push_back(half);

    Case nearly = half;
    nearly.what = "a gap just under the radius";
    // Rounded to a whole number this gap would read 20, the same as the radius it falls short of,
    // so the text must keep its decimal.
    nearly.project.objects = pair_apart(19.6);
    nearly.expected = {{"radius", "2", radius_text("Left", "Right", "are only 19.6 mm apart", "20")}};
    all.push_back(nearly);

    Case enough = half;
    enough.what = "a gap just over the radius";
    // Only 0.01 mm over the radius, so a comparison made on rounded numbers could not be told from
    // a correct one at 19.6 but would go wrong nearby; the raw values decide.
    enough.project.objects = pair_apart(20.01);
    enough.expected = {};
    all.push_back(enough);

    // Bambu Studio 2.x's spelling comes first; an unreadable one gives way to the next.
    Case spelled = c;
    spelled.what = "the newer spelling of the radius";
    // A gap of 20 lies between the two radii in the file, 10 and 35, so the result shows which key
    // was read: 35 warns and 10 would not.
    spelled.project.objects = pair_apart(20);
    // The capitals and the trailing space in "By Object " must not keep the value from being
    // recognised.
    spelled.project.settings = {{"print_sequence", "By Object "}, {"extruder_clearance_max_radius", "35"},
                                {"extruder_clearance_radius", "10"}};
    spelled.expected = {{"radius", "2", radius_text("Left", "Right", "are only 20 mm apart", "35")}};
    all.push_back(spelled);
    Case unreadable_first = spelled;
    unreadable_first.what = "an unreadable newer spelling";
    // With the first spelling unusable, the radius of 10 applies, and the 20 mm gap is wide
    // enough.
    unreadable_first.project.settings["extruder_clearance_max_radius"] = "nan";
    unreadable_first.expected = {};
    all.push_back(unreadable_first);
  }
  {
    // Plate 2 prints by object on its own; plate 1 follows the project (by layer).
    Case c{"one plate printing by object", {}, {}};
    // The fields after the plate's number are its own print sequence and its own spiral switch;
    // one left blank follows the project.
    c.project.plates = {TablePlate{"1"}, TablePlate{"2", "by object", ""}};
    c.project.objects = pair_apart(3, "1");
    // The same 3 mm pair stands on both plates, so only the print sequence tells them apart. The
    // suffix on the names shows in the expected text which pair was reported.
    for (TableObject object : pair_apart(3, "2", 400)) {
      object.name += " 2";
      c.project.objects.push_back(object);
    }
    c.project.settings = {{"print_sequence", "by layer"}, {"extruder_clearance_radius", "35"}};
    c.expected = {{"radius", "6", radius_text("Left 2", "Right 2", "are only 3 mm apart", "35")}};
    all.push_back(c);
  }
  {
    Case c{"the gantry rod", {}, {}};
    // Only the front-to-back position matters to the rod, so the wide spacing in X does not help.
    // The tall ones cover Y 100 to 110. Short begins at 112, 2 mm away and inside the 5 mm band,
    // while Far at 200 is outside it.
    c.project.objects = {box_object("Tall A", {0, 0, 0, 10, 10, 30}, {20, 100, 0}),
                         box_object("Tall B", {0, 0, 0, 10, 10, 30}, {200, 100, 0}),
                         box_object("Short", {0, 0, 0, 10, 10, 5}, {100, 112, 0}),
                         box_object("Far", {0, 0, 0, 10, 10, 5}, {100, 200, 0})};
    c.project.settings = {{"enable_support", "1"}, {"print_sequence", "by object"},
                          {"extruder_clearance_height_to_rod", "25"}, {"extruder_clearance_dist_to_rod", "5"}};
    const std::string pair =
        "Tall A and Tall B are both taller than the 25 mm clearance under the printhead's gantry rod (30 and 30 mm) and "
        "share the same front-to-back band, so with by-object printing the rod would hit whichever is finished first. "
        "Move them apart front to back, or print by layer (Others tab, print sequence).";
    auto over_short = [](const std::string& tall) {
      return tall +
             " is 30 mm tall, more than the 25 mm clearance under the printhead's gantry rod. With by-object printing "
             "the rod would hit it while printing Short, which lies within 5 mm of it front to back - unless " +
             tall + " is printed last. Move them apart front to back, print " + tall +
             " last (Others tab, print order), or print by layer.";
    };
    // The two tall objects give one warning for the pair, filed under the first of them. Each tall
    // object then gets its own warning about Short, because finishing either one first would put
    // it in the rod's way.
    c.expected = {{"rod", "2", pair}, {"rod", "2", over_short("Tall A")}, {"rod", "4", over_short("Tall B")}};
    all.push_back(c);

    Case lid{"the lid", {}, {}};
    // Stub is over the 120 mm limit by only 0.3 mm, so its height must be shown as 120.3; rounded,
    // the sentence would say that 120 exceeds 120.
    lid.project.objects = {box_object("Tower", {0, 0, 0, 20, 20, 130}, {100, 100, 0}),
                           box_object("Stub", {0, 0, 0, 20, 20, 120.3}, {200, 200, 0})};
    lid.project.settings = {{"enable_support", "1"}, {"print_sequence", "by object"},
                            {"extruder_clearance_height_to_lid", "120"}};
    lid.expected = {
        {"lid", "2",
         "Tower: 130 mm tall, but by-object printing on this printer allows at most 120 mm - the printhead's clearance "
         "to the lid. Print by layer (Others tab, print sequence), or lower or lay down the object."},
        {"lid", "4",
         "Stub: 120.3 mm tall, but by-object printing on this printer allows at most 120 mm - the printhead's "
         "clearance to the lid. Print by layer (Others tab, print sequence), or lower or lay down the object."},
    };
    all.push_back(lid);
  }
  {
    Case c{"floating, resting, sunk and too tall", {}, {}};
    // Floater and Pin sit on either side of the tolerance: 0.6 mm off the plate is floating, 0.5
    // mm still counts as resting. Pin is therefore judged by its 2 x 2 mm foot, while Floater,
    // with the same foot, gets only the floating warning.
    c.project.objects = {box_object("Floater", {0, 0, 0, 2, 2, 20}, {20, 20, 0.6}),
                         box_object("Pin", {0, 0, 0, 2, 2, 20}, {60, 20, 0.5}),
                         box_object("Sinker", {0, 0, 0, 10, 10, 10}, {100, 20, -2}),
                         box_object("Spire", {0, 0, 0, 20, 20, 250.3}, {150, 20, 0})};
    c.project.settings = {{"enable_support", "1"}, {"printable_height", "250"}, {"brim_type", "outer_only"}};
    // The 0.6 mm lift reads as 1 mm, and Pin's 4 mm² foot as about 5. Spire gets two warnings: its
    // top passes the 250 mm limit, and 250.3 over a 20 mm wide foot is about 12.5, worded as 13
    // times.
    c.expected = {
        {"floating", "2",
         "Floater floats 1 mm above the plate: its lowest point is not on the plate, so its first layers would print in "
         "the air. " + SET_DOWN},
        {"contact", "4",
         "Pin stands on only about 5 square millimetres of plate (its outline covers about 5 square millimetres) and is "
         "20 mm tall: a small foot that can come loose mid-print. A brim is already on - a raft (Adhesion tab) holds "
         "better. Or auto-orient the object on the Placement tab so a bigger flat side lies down."},
        {"sunk", "6",
         "Sinker sinks 2 mm into the plate: everything below the plate is cut off and the print starts with a flat "
         "slice through the object. " + SET_DOWN},
        {"too_tall", "8",
         "Spire reaches 250.3 mm, but this printer prints up to 250 mm. Scale it down (Placement tab), lay it down, or "
         "split it."},
        {"lever", "8",
         "Spire is 250 mm tall on a foot of about 4 square centimetres - about 13 times taller than its foot is wide. A "
         "tall thin part sways as the printhead passes and can snap off mid-print. A brim is already on - a raft "
         "(Adhesion tab) holds better. Printing it slower helps too."},
    };
    all.push_back(c);

    // A limit of 0 or below is a placeholder, not a printer that prints nothing.
    for (const char* limit : {"0", "-3"}) {
      Case placeholder{std::string("limits of ") + limit, {}, {}};
      // The pair is only 3 mm apart and printed by object, so any positive radius above 3 would
      // raise a warning here.
      placeholder.project.objects = pair_apart(3);
      placeholder.project.settings = {{"print_sequence", "by object"},        {"printable_height", limit},
                                      {"extruder_clearance_height_to_lid", limit}, {"extruder_clearance_height_to_rod", limit},
                                      {"extruder_clearance_radius", limit},   {"extruder_clearance_dist_to_rod", "-5"}};
      all.push_back(placeholder);
    }

    Case raft{"a raft", {}, {}};
    raft.project.objects = {box_object("Pin", {0, 0, 0, 2, 2, 12}, {60, 20, 0})};
    // The pin is the same as in the next case, where it does draw a contact warning; the raft is
    // what silences it here.
    raft.project.settings = {{"raft_layers", "2"}, {"brim_type", "auto_brim"}};
    all.push_back(raft);

    Case automatic{"an automatic brim", {}, {}};
    automatic.project.objects = {box_object("Pin", {0, 0, 0, 2, 2, 12}, {60, 20, 0})};
    // Zero raft layers count as no raft, so the check applies again, and the automatic brim only
    // changes the advice given.
    automatic.project.settings = {{"raft_layers", "0"}, {"brim_type", "auto_brim"}};
    automatic.expected = {
        {"contact", "2",
         "Pin stands on only about 5 square millimetres of plate (its outline covers about 5 square millimetres) and is "
         "12 mm tall: a small foot that can come loose mid-print. The brim is set to automatic, so the slicer may add "
         "one - an outer brim set by hand (Adhesion tab) makes sure. Or auto-orient the object on the Placement tab so "
         "a bigger flat side lies down."}};
    all.push_back(automatic);
  }
  {
    Case c{"spiral vase with two objects", {}, {}};
    c.project.objects = {box_object("Vase", {0, 0, 0, 10, 10, 5}, {20, 20, 0}),
                         box_object("Cup", {0, 0, 0, 10, 10, 5}, {100, 20, 0})};
    c.project.settings = {{"spiral_mode", "1"}, {"print_sequence", "by layer"}};
    // The warning is about the plate as a whole, so it carries no object id. With a single plate
    // the text says "the plate"; with several, as in the next case, it names the number.
    c.expected = {{"spiral", std::nullopt,
                   "Spiral vase mode is on, but the plate holds 2 objects (Vase and Cup) printed by layer. A vase is one "
                   "continuous spiral, so the slicer refuses several objects at once. Keep one object per plate, or "
                   "print by object (Others tab, print sequence) - then the clearance rules apply."}};
    all.push_back(c);

    // Plate 2 is a vase plate of its own; plate 1 prints by object, so it may hold several.
    Case plates{"spiral vase per plate", {}, {}};
    // Plate 1 is a vase plate printed by object, which is allowed. Plate 2 has no sequence of its
    // own and none comes from the project, so it counts as by layer. Plate 3 has no spiral switch
    // at all, so its two objects pass.
    plates.project.plates = {TablePlate{"1", "by object", "1"}, TablePlate{"2", "", "true"}, TablePlate{"3"}};
    plates.project.objects = {box_object("A", {0, 0, 0, 5, 5, 5}, {20, 20, 0}),
                              box_object("B", {0, 0, 0, 5, 5, 5}, {200, 200, 0}),
                              box_object("C", {0, 0, 0, 5, 5, 5}, {320, 20, 0}),
                              box_object("D", {0, 0, 0, 5, 5, 5}, {380, 20, 0}),
                              box_object("E", {0, 0, 0, 5, 5, 5}, {440, 20, 0}),
                              box_object("F", {0, 0, 0, 5, 5, 5}, {640, 20, 0}),
                              box_object("G", {0, 0, 0, 5, 5, 5}, {700, 20, 0})};
    // Spreads the seven objects over the plates in table order: A and B on 1, C to E on 2, F and G
    // on 3.
    for (std::size_t k = 0; k < plates.project.objects.size(); ++k)
      plates.project.objects[k].plate = k < 2 ? "1" : k < 5 ? "2" : "3";
    plates.expected = {{"spiral", std::nullopt,
                        "Spiral vase mode is on, but plate 2 holds 3 objects (C, D and E) printed by layer. A vase is "
                        "one continuous spiral, so the slicer refuses several objects at once. Keep one object per "
                        "plate, or print by object (Others tab, print sequence) - then the clearance rules apply."}};
    all.push_back(plates);
  }
  {
    // A mesh that cannot be read is said to be unchecked, never silently passed; the others are
    // still checked.
    Case c{"shapes that cannot be read", {}, {}};
    TableObject broken = box_object("Broken", {0, 0, 0, 10, 10, 10}, {20, 20, 5});
    broken.raw_mesh =
        "    <vertices>\n     <vertex x=\"nan\" y=\"0\" z=\"0\"/>\n     <vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
        "     <vertex x=\"0\" y=\"1\" z=\"0\"/>\n    </vertices>\n    <triangles>\n"
        "     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n    </triangles>\n";
    TableObject huge = box_object("Huge", {0, 0, 0, 10, 10, 10}, {60, 20, 0});
    // Scaling a 10 mm edge by 1e308 gives 1e309, beyond the range of a double, so the mesh itself
    // is fine but its placed size is not finite.
    huge.rows = {1e308, 0, 0, 0, 1e308, 0, 0, 0, 1e308};
    TableObject empty = box_object("Empty", {0, 0, 0, 10, 10, 10}, {100, 20, 0});
    empty.raw_mesh = "";
    c.project.objects = {broken, huge, box_object("Fine", {0, 0, 0, 10, 10, 10}, {140, 20, 3}), empty};
    // With a radius of 500 mm, a second measurable object would set off a radius warning. None is
    // expected, which shows that the unreadable shapes take no part in the pair checks.
    c.project.settings = {{"enable_support", "1"}, {"print_sequence", "by object"}, {"extruder_clearance_radius", "500"},
                          {"spiral_mode", "1"}};
    c.expected = {{"floating", "6",
                   "Fine floats 3 mm above the plate: its lowest point is not on the plate, so its first layers would "
                   "print in the air. " + SET_DOWN}};
    // Listed by name in the order of the table, with the readable object left out.
    c.unchecked = {"Broken", "Huge", "Empty"};
    all.push_back(c);
  }
  // PrusaSlicer's key names over the same shapes. The Orca-family names in the same files are
  // never read.
  {
    Case c{"PrusaSlicer: supports off", {}, {}, {}, &PRUSA_SLICER_KEYS};
    c.project.objects = {mushroom("Mushroom", 5, {128, 128, 0})};
    // The two support switches contradict each other on purpose of the check: were
    // "enable_support" read, supports would be on and no warning would appear.
    c.project.settings = {{"enable_support", "1"}, {"support_material", "0"}, {"support_material_threshold", "30"}};
    c.expected = {{"supports", "2",
                   supports_text("Mushroom", "about 16 square centimetres",
                                 "less than 30 degrees from horizontal, your overhang angle threshold",
                                 "fully horizontal", "about 5 mm above the plate")}};
    all.push_back(c);

    Case on{"PrusaSlicer: supports on", {}, {}, {}, &PRUSA_SLICER_KEYS};
    on.project.objects = c.project.objects;
    // The same contradiction turned round, so reading the wrong name would produce a warning.
    on.project.settings = {{"enable_support", "0"}, {"support_material", "1"}};
    all.push_back(on);

    Case close{"PrusaSlicer: complete objects too close", {}, {}, {}, &PRUSA_SLICER_KEYS};
    close.project.objects = pair_apart(3);
    close.project.settings = {{"support_material", "1"}, {"complete_objects", "1"}, {"extruder_clearance_radius", "20"}};
    close.expected = {{"radius", "2", radius_text("Left", "Right", "are only 3 mm apart", "20")}};
    all.push_back(close);

    Case by_layer{"PrusaSlicer: objects printed by layer", {}, {}, {}, &PRUSA_SLICER_KEYS};
    by_layer.project.objects = pair_apart(3);
    // With this key table "print_sequence" has no effect, and "true" does not switch
    // "complete_objects" on. The case above has the same gap and radius but says "1", and there
    // the warning does appear.
    by_layer.project.settings = {{"print_sequence", "by object"}, {"complete_objects", "true"},
                                 {"extruder_clearance_radius", "20"}};
    all.push_back(by_layer);

    // No lid key, and a rod band that is never widened.
    Case rod{"PrusaSlicer: the rod without a lid", {}, {}, {}, &PRUSA_SLICER_KEYS};
    rod.project.objects = {box_object("Tall A", {0, 0, 0, 10, 10, 130}, {20, 100, 0}),
                           box_object("Tall B", {0, 0, 0, 10, 10, 30}, {200, 100, 0}),
                           box_object("Short", {0, 0, 0, 10, 10, 5}, {100, 112, 0})};
    // Here "extruder_clearance_height" is the rod's clearance. The lid limit of 120 is ignored
    // although Tall A is 130 mm high, and so is the 5 mm rod distance: Short, 2 mm outside the
    // band of the tall ones, is not reported.
    rod.project.settings = {{"support_material", "1"},
                            {"complete_objects", "1"},
                            {"extruder_clearance_height", "25"},
                            {"extruder_clearance_height_to_lid", "120"},
                            {"extruder_clearance_dist_to_rod", "5"},
                            {"max_print_height", "210"}};
    // The lever figure is 130 mm over a 10 mm wide foot, 13 times. Tall B, at three times its
    // foot, gets no such warning. The file holds no brim key, yet the advice expected is the one
    // for a brim that is already on.
    rod.expected = {{"rod", "2",
                     "Tall A and Tall B are both taller than the 25 mm clearance under the printhead's gantry rod (130 "
                     "and 30 mm) and share the same front-to-back band, so with by-object printing the rod would hit "
                     "whichever is finished first. Move them apart front to back, or print by layer (Others tab, print "
                     "sequence)."},
                    {"lever", "2",
                     "Tall A is 130 mm tall on a foot of about 1 square centimetre - about 13 times taller than its foot "
                     "is wide. A tall thin part sways as the printhead passes and can snap off mid-print. A brim is "
                     "already on - a raft (Adhesion tab) holds better. Printing it slower helps too."}};
    all.push_back(rod);

    Case vase{"PrusaSlicer: spiral vase", {}, {}, {}, &PRUSA_SLICER_KEYS};
    vase.project.objects = pair_apart(30);
    // The height limit of 4 mm lies below both 5 mm boxes, which proves that "max_print_height" is
    // read. "spiral_mode" says off and must be ignored.
    vase.project.settings = {{"spiral_vase", "1"}, {"spiral_mode", "0"}, {"complete_objects", "0"},
                             {"max_print_height", "4"}};
    // The warnings tied to single objects come first, in object order, and the one about the plate
    // follows.
    vase.expected = {{"too_tall", "2",
                      "Left reaches 5 mm, but this printer prints up to 4 mm. Scale it down (Placement tab), lay it "
                      "down, or split it."},
                     {"too_tall", "4",
                      "Right reaches 5 mm, but this printer prints up to 4 mm. Scale it down (Placement tab), lay it "
                      "down, or split it."},
                     {"spiral", std::nullopt,
                      "Spiral vase mode is on, but the plate holds 2 objects (Left and Right) printed by layer. A vase "
                      "is one continuous spiral, so the slicer refuses several objects at once. Keep one object per "
                      "plate, or print by object (Others tab, print sequence) - then the clearance rules apply."}};
    all.push_back(vase);
  }
  return all;
}

// Google Test builds a new fixture object for each test, so the tests do not share a folder and
// may use fixed file names.
class PreflightTable : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
};

// Writes the table to disk and opens it in a session of its own, so that the checks run on a file
// that was really parsed and no case sees anything measured for another.
Preflight run(const fs::path& path, const TableProject& table, const PreflightKeys& keys) {
  testing::write_table_project(path, table);
  project::ProjectSession session(path);
  return preflight(session, keys);
}

TEST_F(PreflightTable, EachCaseGivesExactlyItsWarnings) {
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // The counter gives each case its own file, so a case cannot pick up the project of the one
    // before.
    Preflight found = run(folder_.path() / ("case" + std::to_string(n++) + ".3mf"), c.project, *c.keys);
    EXPECT_EQ(found.warnings.size(), c.expected.size());
    // Runs to the end of the longer list, so that a missing or an extra warning is printed with
    // its text; the size check above would report only two numbers. The branches also keep each
    // index inside its own list.
    for (std::size_t k = 0; k < std::max(found.warnings.size(), c.expected.size()); ++k) {
      if (k >= found.warnings.size()) {
        ADD_FAILURE() << "missing: " << c.expected[k].text;
      } else if (k >= c.expected.size()) {
        ADD_FAILURE() << "extra: " << found.warnings[k].check << " " << found.warnings[k].text;
      } else {
        EXPECT_EQ(found.warnings[k].check, c.expected[k].check);
        EXPECT_EQ(found.warnings[k].objectid, c.expected[k].objectid);
        EXPECT_EQ(found.warnings[k].text, c.expected[k].text);
      }
    }
    // Objects that could not be measured must be reported exactly, for otherwise an object skipped
    // by mistake would look like one without problems.
    EXPECT_EQ(found.unchecked, c.unchecked);
  }
}

// The key table follows the file's format: a Bambu-format project is read with the Orca-family
// names whichever slicer is configured, so supports switched on there are seen as on.
TEST_F(PreflightTable, EveryBackendReadsABambuFormatProjectWithItsOwnKeyNames) {
  TableProject table;
  // The cap reaches 20 mm from its centre, to X 148, and the neighbour starts at 160. The gap of
  // 12 mm is below the radius of 20, which gives the one warning expected from each backend.
  table.objects = {mushroom("Mushroom", 5, {128, 128, 0}), box_object("Neighbour", {0, 0, 0, 10, 10, 5}, {160, 128, 0})};
  table.settings = {{"enable_support", "1"}, {"print_sequence", "by object"}, {"extruder_clearance_radius", "20"}};
  const fs::path path = folder_.path() / "bambu.3mf";
  testing::write_table_project(path, table);
  project::ProjectSession session(path);
  for (const char* id : {"bambu", "orca", "creality", "anycubic", "prusa"}) {
    SCOPED_TRACE(id);
    const backends::SlicerBackend& backend = backends::get_backend(id);
    ASSERT_NE(backend.preflight, nullptr);
    // The table is chosen from the session alone, without the backend. Comparing addresses checks
    // that it is the very same table and not one with equal contents.
    EXPECT_EQ(&PreflightChecker::keys_for(session), &ORCA_FAMILY_KEYS);
    Preflight found = backend.preflight->warnings(session);
    // Stops here if the count is off, since the next line reads the first element.
    ASSERT_EQ(found.warnings.size(), 1u);
    EXPECT_EQ(found.warnings[0].check, "radius");
  }
}

// A reload may bring another mesh under the very same transform: the warnings follow the mesh
// now in the file, never one measured from the load before.
TEST_F(PreflightTable, AfterAReloadTheWarningsFollowTheNewMesh) {
  TableProject table;
  // The box itself starts at Z 3 while the object's position is 0, so the lift comes from the mesh
  // and not from the transform.
  table.objects = {box_object("Block", {0, 0, 3, 10, 10, 13}, {100, 100, 0})};
  table.settings = {{"enable_support", "1"}};
  const fs::path path = folder_.path() / "reloaded.3mf";
  testing::write_table_project(path, table);
  project::ProjectSession session(path);
  ASSERT_EQ(warnings(session).size(), 1u);
  EXPECT_EQ(warnings(session)[0].check, "floating");

  // Only the mesh is lowered to the plate; position and id stay as they were. A measurement
  // remembered under those two alone would still say the block floats.
  table.objects[0].boxes = {{0, 0, 0, 10, 10, 10}};
  testing::write_table_project(path, table);
  session.reload();
  EXPECT_EQ(warnings(session), std::vector<Warning>{});
  // The footprint is asked for separately, because it too has to come from the new mesh: a 10 mm
  // cube placed at 100, 100.
  EXPECT_EQ(object_footprint(session, "2")->bbox, (geometry::Box{100, 100, 0, 110, 110, 10}));
}

// Called with staged changes (the 3D view does), the checks see each object where the save will
// put it, and forget nothing when the change is dropped again.
TEST_F(PreflightTable, StagedPlacementIsWhatIsChecked) {
  TableProject table;
  // Plate 1 follows the project and prints by object, while plate 2 prints by layer. Both objects
  // start on plate 1.
  table.plates = {TablePlate{"1"}, TablePlate{"2", "by layer", ""}};
  table.objects = pair_apart(3);
  table.settings = {{"print_sequence", "by object"}, {"extruder_clearance_radius", "35"}};
  const fs::path path = folder_.path() / "staged.3mf";
  testing::write_table_project(path, table);
  project::ProjectSession session(path);
  ASSERT_EQ(warnings(session).size(), 1u);

  // Moves Right from X 113 to 180. Left ends at 110, so the gap grows from 3 to 70 mm, well past
  // the radius of 35.
  ASSERT_TRUE(session.stage_move("4", 180, 105));
  EXPECT_EQ(warnings(session), std::vector<Warning>{});
  const std::optional<project::Footprint> moved = object_footprint(session, "4");
  ASSERT_TRUE(moved);
  // The box begins at 0 in its own coordinates, so its left edge lands exactly on the new
  // position. The small tolerance allows for rounding in the transform.
  EXPECT_NEAR(moved->bbox[0], 180, 1e-9);
  EXPECT_EQ(moved->hull.size(), 4u);

  // Nothing was saved, so dropping the change must bring back the placement in the file, and with
  // it the warning from the start.
  session.discard_all();
  ASSERT_EQ(warnings(session).size(), 1u);
  // On plate 2, which prints by layer, the pair is no pair.
  ASSERT_TRUE(session.stage_replate("4", "2"));
  EXPECT_EQ(clearance_warnings(session), std::vector<Warning>{});
}

}  // namespace
}  // namespace tolvane::analysis
