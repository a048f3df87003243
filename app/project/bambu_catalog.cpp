/*
 * Holds the print settings offered for editing as constant tables (key, label, help text, unit,
 * control, choices) and derives sets of keys from them at compile time. The rows' keys are
 * gathered into arrays, then sorted and stripped of repeats, so a new row reaches the sets it
 * belongs to by itself. Beside the tables stand rules that assign a tab by fragments of a key's
 * name, with overrides for exceptions. Everything exposed refers to static constant data, and a
 * key with two curated rows or a misplaced list of choices stops the build.
 */
#include "project/bambu_catalog.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

#include "project/catalog_tables.hpp"

namespace tolvane::project {
namespace {

using namespace catalog_tables;

// ---- Choices of the drop-downs ------------------------------------------------------------------

constexpr Option kSeamPositionOptions[] = {
    {"nearest", "Nearest - fastest"},
    {"aligned", "Aligned - one straight seam line"},
    {"back", "Back of the model"},
    {"random", "Random - scattered, least visible line"},
};

// The first string is the setting's value, the second its label. Off is spelt "no ironing" here,
// "none" for fuzzy skin and "no_brim" for brims, so the lists cannot share one entry for it.
constexpr Option kIroningTypeOptions[] = {
    {"no ironing", "Off"},
    {"top", "All top surfaces"},
    {"topmost", "Topmost surface only"},
    {"solid", "All solid surfaces"},
};

constexpr Option kWallGeneratorOptions[] = {
    {"classic", "Classic - fixed line widths"},
    {"arachne", "Arachne - adaptive, better thin walls"},
};

// The advice on 100% density stands in the labels of "zig-zag" and "concentric" and again in the
// help text of sparse_infill_pattern, so change them together. Nothing in these tables ties the
// pattern to the density entered.
constexpr Option kSparseInfillPatternOptions[] = {
    {"grid", "Grid - fast, strong, default"},
    {"gyroid", "Gyroid - strong in all directions"},
    {"cubic", "Cubic"},
    {"triangles", "Triangles"},
    {"tri-hexagon", "Tri-hexagon"},
    {"honeycomb", "Honeycomb - strong, slow"},
    {"adaptivecubic", "Adaptive cubic - saves material"},
    {"supportcubic", "Support cubic - fastest, weak"},
    {"crosshatch", "Crosshatch - quiet, good for LIDAR"},
    {"lightning", "Lightning - minimal, only supports top"},
    {"line", "Lines"},
    {"zig-zag", "Zig-zag - the right choice for 100% density"},
    {"alignedrectilinear", "Aligned rectilinear"},
    {"concentric", "Concentric - also fine for 100% density"},
};

// Both top_surface_pattern and bottom_surface_pattern in kStrength use this one array, so a choice
// added here appears in both drop-downs.
constexpr Option kSurfacePatternOptions[] = {
    {"monotonic", "Monotonic - smoothest, default"},
    {"monotonicline", "Monotonic lines"},
    {"rectilinear", "Rectilinear"},
    {"concentric", "Concentric"},
};

// Two shapes times two ways of placing them. The parentheses are part of the value, so
// "tree(auto)" must stay a single string without a space.
constexpr Option kSupportTypeOptions[] = {
    {"normal(auto)", "Normal, automatic"},
    {"tree(auto)", "Tree, automatic"},
    {"normal(manual)", "Normal, manual paint-on only"},
    {"tree(manual)", "Tree, manual paint-on only"},
};

// "honeycomb" and "lightning" also occur among the infill patterns, but the two settings take
// different sets of values ("hollow" exists only here), so each keeps its own list.
constexpr Option kSupportBasePatternOptions[] = {
    {"default", "Default"},
    {"rectilinear", "Rectilinear"},
    {"rectilinear-grid", "Rectilinear grid"},
    {"honeycomb", "Honeycomb"},
    {"lightning", "Lightning - fastest, least material"},
    {"hollow", "Hollow"},
};

constexpr Option kBrimTypeOptions[] = {
    {"auto_brim", "Automatic"},
    {"outer_only", "Outside edge only"},
    {"inner_only", "Inside holes only"},
    {"outer_and_inner", "Outside and inside"},
    {"brim_ears", "Ears at corners only"},
    {"no_brim", "No brim"},
};

constexpr Option kPrintSequenceOptions[] = {
    {"by layer", "By layer - normal"},
    {"by object", "By object - one object at a time"},
};

constexpr Option kSlicingModeOptions[] = {
    {"regular", "Regular - normal"},
    {"even_odd", "Even-odd"},
    {"close_holes", "Close holes"},
};

// The values are digits kept as text, "0" and "1", so comparing against them means comparing
// strings.
constexpr Option kTimelapseTypeOptions[] = {
    {"0", "Traditional"},
    {"1", "Smooth - needs a prime tower"},
};

constexpr Option kFuzzySkinOptions[] = {
    {"none", "Off"},
    {"external", "Outside walls only"},
    {"all", "All walls"},
};

// ---- The curated tabs, the prime tower, the filaments and the flushing toggles -----------------

constexpr CatalogEntry kQuality[] = {
    {"layer_height", "Layer height",
     "How thick each printed layer is. Smaller is finer and slower.",
     "mm", Control::number, {}},
    {"initial_layer_print_height", "First layer height",
     "Thickness of the very first layer. A little thicker grips the plate better.",
     "mm", Control::number, {}},
    {"seam_position", "Seam position",
     "Where each layer's start point (the visible seam) is placed.",
     std::nullopt, Control::select, kSeamPositionOptions},
    {"ironing_type", "Ironing",
     "Smooths top surfaces by going over them again with the hot nozzle.",
     std::nullopt, Control::select, kIroningTypeOptions},
    {"line_width", "Default line width",
     "Width of one printed line. Usually near the nozzle size.",
     "mm", Control::number, {}},
    {"outer_wall_line_width", "Outer wall line width",
     "Line width for the visible outside walls.",
     "mm", Control::number, {}},
    {"inner_wall_line_width", "Inner wall line width",
     "Line width for the hidden inner walls.",
     "mm", Control::number, {}},
    {"top_surface_line_width", "Top surface line width",
     "Line width for the visible top layers.",
     "mm", Control::number, {}},
    {"initial_layer_line_width", "First layer line width",
     "A wider first layer grips the plate better.",
     "mm", Control::number, {}},
    {"elefant_foot_compensation", "Elephant foot compensation",
     "Shrinks the first layer inward to cancel the squashed-out bulge.",
     "mm", Control::number, {}},
    {"precise_outer_wall", "Precise wall",
     "Prioritises exact outer wall dimensions over strength between walls.",
     std::nullopt, Control::checkbox, {}},
    {"wall_generator", "Wall generator",
     "Arachne varies line widths for thin features; Classic keeps them fixed.",
     std::nullopt, Control::select, kWallGeneratorOptions},
    {"only_one_wall_top", "Single wall on top surfaces",
     "Uses one wall on top layers so more area gets smooth infill.",
     std::nullopt, Control::checkbox, {}},
    {"detect_thin_wall", "Detect thin walls",
     "Prints walls thinner than a normal line where the model needs them.",
     std::nullopt, Control::checkbox, {}},
    {"only_one_wall_first_layer", "Only one wall on first layer",
     "Uses only one wall on the first layer of the model.",
     std::nullopt, Control::checkbox, {}},
    {"smooth_speed_discontinuity_area", "Smooth speed discontinuity area",
     "Smooths out sudden speed changes between areas printed at different speeds.",
     std::nullopt, Control::checkbox, {}},
    {"smooth_coefficient", "Smooth coefficient",
     "How strongly speed discontinuities are smoothed. Bigger smooths more.",
     std::nullopt, Control::number, {}},
    {"reduce_crossing_wall", "Avoid crossing walls",
     "Routes travel moves around walls instead of across them, reducing surface scars.",
     std::nullopt, Control::checkbox, {}},
    {"max_travel_detour_distance", "Avoid crossing walls - max detour length",
     "The longest detour a travel move may take to avoid crossing a wall. 0 means no limit. A plain number is millimetres; add % for a percentage of the direct path.",
     "mm or %", Control::text, {}},
    {"xy_hole_compensation", "Hole size compensation",
     "Grows (positive) or shrinks (negative) holes in the X-Y plane.",
     "mm", Control::number, {}},
    {"xy_contour_compensation", "Contour size compensation",
     "Grows or shrinks the outside contour in the X-Y plane.",
     "mm", Control::number, {}},
    {"resolution", "Model resolution",
     "Detail size below which the slicer simplifies the model.",
     "mm", Control::number, {}},
};

// Percentages such as sparse_infill_density use Control::text because the value carries its sign
// ("15%"); bridge_flow is a bare ratio and stays a number. The wall, shell, density and infill
// pattern keys are repeated in kObjectCuratedKeys, so renaming one means editing both places.
constexpr CatalogEntry kStrength[] = {
    {"wall_loops", "Wall count",
     "Number of outline walls around each layer. More walls, more strength.",
     "walls", Control::number, {}},
    {"top_shell_layers", "Top shell layers",
     "Solid layers closing the top of the model.",
     "layers", Control::number, {}},
    {"bottom_shell_layers", "Bottom shell layers",
     "Solid layers under the model.",
     "layers", Control::number, {}},
    {"sparse_infill_density", "Infill density",
     "How much of the inside is filled. 15% suits most prints; more adds strength and weight.",
     "percent, e.g. 15%", Control::text, {}},
    {"sparse_infill_pattern", "Infill pattern",
     "The shape the inside filling is printed in. For 90-100% density use Zig-zag or Concentric - other patterns over-extrude when solid.",
     std::nullopt, Control::select, kSparseInfillPatternOptions},
    {"infill_direction", "Infill direction",
     "Angle the infill lines are printed at.",
     "degrees", Control::number, {}},
    {"infill_wall_overlap", "Infill-wall overlap",
     "How far infill overlaps the walls so they bond.",
     "percent, e.g. 15%", Control::text, {}},
    {"top_surface_pattern", "Top surface pattern",
     "Line pattern of the visible top layers.",
     std::nullopt, Control::select, kSurfacePatternOptions},
    {"bottom_surface_pattern", "Bottom surface pattern",
     "Line pattern of the bottom layers.",
     std::nullopt, Control::select, kSurfacePatternOptions},
    {"thick_bridges", "Thick bridges",
     "Prints bridges with thicker lines - more sag resistance, rougher look.",
     std::nullopt, Control::checkbox, {}},
    {"bridge_flow", "Bridge flow",
     "How much plastic is pushed while bridging. Less means less sag.",
     "ratio, 1 is normal", Control::number, {}},
    {"minimum_sparse_infill_area", "Minimum infill area",
     "Areas smaller than this become solid instead of sparse infill.",
     "square mm", Control::number, {}},
};

// Zero is a valid entry in the two filament rows, where it selects the default and not a filament.
// max_bridge_length belongs here although its name speaks of bridges, and kSupportFragments lists
// the whole key so that the name rules agree with this table.
constexpr CatalogEntry kSupport[] = {
    {"enable_support", "Enable supports",
     "Print support structures under overhangs.",
     std::nullopt, Control::checkbox, {}},
    {"support_type", "Support type",
     "Tree supports touch less of the model and are easier to remove.",
     std::nullopt, Control::select, kSupportTypeOptions},
    {"support_threshold_angle", "Overhang angle threshold",
     "Overhangs steeper than this angle get supported.",
     "degrees", Control::number, {}},
    {"support_on_build_plate_only", "Supports from build plate only",
     "Never grow supports on top of the model itself.",
     std::nullopt, Control::checkbox, {}},
    {"support_top_z_distance", "Support top gap",
     "Gap between supports and the model above them. Bigger removes easier, smaller supports better.",
     "mm", Control::number, {}},
    {"tree_support_branch_diameter", "Tree support branch thickness",
     "Diameter of tree support branches. Thicker is sturdier.",
     "mm", Control::number, {}},
    {"tree_support_branch_angle", "Tree support branch angle",
     "How far branches may lean while growing.",
     "degrees", Control::number, {}},
    {"tree_support_wall_count", "Tree support wall count",
     "Walls of each tree branch. More walls, sturdier trees.",
     "walls", Control::number, {}},
    {"support_interface_top_layers", "Support interface layers",
     "Dense layers between supports and the model for a cleaner underside.",
     "layers", Control::number, {}},
    {"support_interface_bottom_layers", "Support interface bottom layers",
     "Dense layers where supports stand on the model.",
     "layers", Control::number, {}},
    {"support_filament", "Support filament",
     "Which project filament prints the support body. 0 means the default.",
     "filament number", Control::number, {}},
    {"support_interface_filament", "Support interface filament",
     "Which filament prints the dense interface layers. 0 means the default.",
     "filament number", Control::number, {}},
    {"support_base_pattern", "Support pattern",
     "Line pattern of normal support bodies.",
     std::nullopt, Control::select, kSupportBasePatternOptions},
    {"support_expansion", "Support expansion",
     "Grows each support area outward for sturdier supports.",
     "mm", Control::number, {}},
    {"support_object_xy_distance", "Support to model horizontal gap",
     "Sideways clearance between supports and the model.",
     "mm", Control::number, {}},
    {"tree_support_branch_distance", "Tree support branch spacing",
     "Distance between branch tips where they meet the model.",
     "mm", Control::number, {}},
    {"tree_support_tip_diameter", "Tree support tip thickness",
     "Diameter of the thin branch tips touching the model.",
     "mm", Control::number, {}},
    {"max_bridge_length", "Maximum bridge length",
     "Overhangs bridging further than this get supported anyway.",
     "mm", Control::number, {}},
};

// small_perimeter_speed takes text because it may be a speed or a percentage, while the other
// speeds are plain numbers. enable_overhang_speed is the one checkbox, so this table adds a single
// key to the known booleans.
constexpr CatalogEntry kSpeed[] = {
    {"outer_wall_speed", "Outer wall speed",
     "Printing speed for the visible outside walls. Slower is neater.",
     "mm per second", Control::number, {}},
    {"inner_wall_speed", "Inner wall speed",
     "Speed for the hidden inner walls.",
     "mm per second", Control::number, {}},
    {"sparse_infill_speed", "Infill speed",
     "Speed for the inside filling.",
     "mm per second", Control::number, {}},
    {"internal_solid_infill_speed", "Solid infill speed",
     "Speed for solid filled layers.",
     "mm per second", Control::number, {}},
    {"top_surface_speed", "Top surface speed",
     "Speed for the visible top layers. Slower is smoother.",
     "mm per second", Control::number, {}},
    {"initial_layer_speed", "First layer speed",
     "Speed for the first layer. Slow means good plate grip.",
     "mm per second", Control::number, {}},
    {"bridge_speed", "Bridging speed",
     "Speed when printing across open air.",
     "mm per second", Control::number, {}},
    {"gap_infill_speed", "Gap infill speed",
     "Speed for filling thin gaps.",
     "mm per second", Control::number, {}},
    {"travel_speed", "Travel speed",
     "Speed when moving without printing.",
     "mm per second", Control::number, {}},
    {"default_acceleration", "Acceleration",
     "How fast the printer changes speed. Lower can reduce ringing marks.",
     "mm per second squared", Control::number, {}},
    {"outer_wall_acceleration", "Outer wall acceleration",
     "Acceleration for the visible walls. Lower means cleaner surfaces.",
     "mm per second squared", Control::number, {}},
    {"initial_layer_acceleration", "First layer acceleration",
     "Gentle acceleration for a well-stuck first layer.",
     "mm per second squared", Control::number, {}},
    {"travel_acceleration", "Travel acceleration",
     "Acceleration for non-printing moves.",
     "mm per second squared", Control::number, {}},
    {"enable_overhang_speed", "Slow down overhangs",
     "Automatically slows printing on overhanging walls.",
     std::nullopt, Control::checkbox, {}},
    {"small_perimeter_speed", "Small feature speed",
     "Speed for very small loops like holes. Often a percentage of outer wall speed.",
     "mm per second or percent", Control::text, {}},
};

// With no checkbox in it, this table adds nothing to kKnownBoolKeys. The brim is switched off
// through the "no_brim" choice of brim_type, and the raft by setting raft_layers to 0.
constexpr CatalogEntry kAdhesion[] = {
    {"brim_type", "Brim",
     "A flat ring around the model's first layer for grip.",
     std::nullopt, Control::select, kBrimTypeOptions},
    {"brim_width", "Brim width",
     "How wide the brim ring is.",
     "mm", Control::number, {}},
    {"brim_object_gap", "Brim gap",
     "Small gap between brim and model so it snaps off cleanly.",
     "mm", Control::number, {}},
    {"skirt_loops", "Skirt loops",
     "Loose loops printed around the model to prime the nozzle.",
     "loops", Control::number, {}},
    {"raft_layers", "Raft layers",
     "A thick disposable base under the whole model. 0 means no raft.",
     "layers", Control::number, {}},
    {"skirt_distance", "Skirt distance",
     "Gap between the skirt loops and the model.",
     "mm", Control::number, {}},
    {"skirt_height", "Skirt height",
     "How many layers tall the skirt is.",
     "layers", Control::number, {}},
    {"raft_contact_distance", "Raft gap",
     "Gap between the raft and the model so they separate.",
     "mm", Control::number, {}},
    {"raft_expansion", "Raft expansion",
     "How far the raft extends beyond the model.",
     "mm", Control::number, {}},
};

// The three checkbox keys here, such as spiral_mode, also stand in kExtraBoolKeys; that does no
// harm because the derived set drops repeats. A smooth timelapse needs the tower whose switch is
// in kPrimeTower, and nothing in these tables couples the two settings.
constexpr CatalogEntry kOthers[] = {
    {"print_sequence", "Print sequence",
     "By layer prints everything together; by object finishes one whole object before starting the next (objects need clearance).",
     std::nullopt, Control::select, kPrintSequenceOptions},
    {"spiral_mode", "Spiral vase mode",
     "Prints the model as one continuous single-walled spiral. Only for vase-like models.",
     std::nullopt, Control::checkbox, {}},
    {"slicing_mode", "Slicing mode",
     "Regular suits almost everything. Even-odd alternates solid and hollow for special transparency effects; close holes fills internal cavities.",
     std::nullopt, Control::select, kSlicingModeOptions},
    {"timelapse_type", "Timelapse",
     "How the printer takes timelapse photos. Smooth pauses at a prime tower for each photo, so it needs one.",
     std::nullopt, Control::select, kTimelapseTypeOptions},
    {"fuzzy_skin", "Fuzzy skin",
     "Deliberately roughens walls for a textured, fingerprint-hiding surface.",
     std::nullopt, Control::select, kFuzzySkinOptions},
    {"fuzzy_skin_point_distance", "Fuzzy skin point distance",
     "Distance between the random bumps. Smaller is a denser texture.",
     "mm", Control::number, {}},
    {"fuzzy_skin_thickness", "Fuzzy skin thickness",
     "How far the bumps stick out of the wall.",
     "mm", Control::number, {}},
    {"exclude_object", "Allow skipping objects",
     "Writes object markers into the G-code so single objects can be skipped on the printer's screen mid-print.",
     std::nullopt, Control::checkbox, {}},
    {"gcode_add_line_number", "Add line numbers to G-code",
     "Numbers every G-code line. Only useful for debugging.",
     std::nullopt, Control::checkbox, {}},
};

// Part of kCuratedTables, so curated_entry covers these keys, but not of kTabs: they belong to the
// flushing page instead. The brim width uses -1 for automatic, so its number control must not be
// limited to zero and above.
constexpr CatalogEntry kPrimeTower[] = {
    {"enable_prime_tower", "Prime tower",
     "A sacrificial tower the nozzle primes on after each filament change. Needed for clean colours and smooth timelapse.",
     std::nullopt, Control::checkbox, {}},
    {"prime_tower_width", "Prime tower width",
     "Width of the prime tower.",
     "mm", Control::number, {}},
    {"prime_tower_brim_width", "Prime tower brim width",
     "Brim around the prime tower. -1 means automatic.",
     "mm, -1 is automatic", Control::number, {}},
};

// These rows have no control or choices and are not in kCuratedTables. Their keys are therefore in
// CURATED_KEYS but not in the index behind curated_entry: "nozzle_temperature" is a curated key
// without a CatalogEntry.
constexpr FilamentEntry kFilaments[] = {
    {"nozzle_temperature", "Nozzle temperature",
     "Printing temperature for this filament.",
     "degrees C"},
    {"nozzle_temperature_initial_layer", "First layer nozzle temperature",
     "Often a touch hotter for grip.",
     "degrees C"},
    {"textured_plate_temp", "Bed temperature on the textured PEI plate",
     "Build plate temperature when using the textured plate.",
     "degrees C"},
    {"hot_plate_temp", "Bed temperature on the smooth hot plate",
     "Build plate temperature when using the smooth high-temperature plate.",
     "degrees C"},
    {"fan_max_speed", "Maximum part cooling fan speed",
     "Upper limit for the cooling fan.",
     "percent"},
    {"fan_min_speed", "Minimum part cooling fan speed",
     "Lower limit for the cooling fan.",
     "percent"},
    {"filament_flow_ratio", "Flow ratio",
     "Fine-tunes how much plastic is pushed out. 1 is neutral.",
     "ratio, e.g. 0.98"},
    {"filament_max_volumetric_speed", "Maximum volumetric speed",
     "The hard ceiling on how fast this filament can be melted. The single biggest speed limiter.",
     "cubic mm per second"},
    {"slow_down_layer_time", "Minimum layer time",
     "Layers faster than this are slowed so the plastic can cool.",
     "seconds"},
    {"close_fan_the_first_x_layers", "Fan off for first layers",
     "Keeps the cooling fan off for this many first layers for grip.",
     "layers"},
    {"overhang_fan_speed", "Overhang fan speed",
     "Fan speed used on overhangs and bridges.",
     "percent"},
    {"pressure_advance", "Pressure advance",
     "Compensates nozzle pressure for sharper corners.",
     "factor, e.g. 0.02"},
};

// These rows carry no control, so the checkbox scan that fills kKnownBoolKeyList does not reach
// them. They count as booleans only because all three keys are repeated in kExtraBoolKeys; a new
// toggle needs a line there too.
constexpr FlushToggle kFlushToggles[] = {
    {"flush_into_infill", "Flush into infill",
     "Uses colour-change waste to print hidden sparse infill instead of flushing it all into the prime tower."},
    {"flush_into_objects", "Flush into objects",
     "Uses waste inside whole objects whose look does not matter."},
    {"flush_into_support", "Flush into support",
     "Uses waste to print support bodies - their colour is irrelevant."},
};

// ---- Key lists ----------------------------------------------------------------------------------

// Keys known to hold booleans, besides the curated checkboxes (some are both).
constexpr std::string_view kExtraBoolKeys[] = {
    "spiral_mode", "enable_support", "exclude_object", "detect_thin_wall", "interface_shells",
    "scan_first_layer", "flush_into_infill", "only_one_wall_top", "enable_arc_fitting",
    "enable_prime_tower", "flush_into_objects", "flush_into_support", "infill_combination",
    "detect_overhang_wall", "enable_overhang_speed", "gcode_add_line_number",
    "activate_air_filtration", "reduce_infill_retraction", "only_one_wall_first_layer",
    "print_sequence_one_by_one", "reduce_fan_stop_start_freq", "slow_down_for_layer_cooling",
    "support_critical_regions_only", "independent_support_layer_height",
    "detect_narrow_internal_solid_infill",
};

// Eleven keys, each with a row in the tab tables. They are exposed as a plain span in the order
// written, not as a sorted KeySet, and no static_assert compares them with the tables, so a
// misspelt key would still compile.
constexpr std::string_view kObjectCuratedKeys[] = {
    "sparse_infill_density", "sparse_infill_pattern", "wall_loops", "top_shell_layers",
    "bottom_shell_layers", "enable_support", "support_type", "support_threshold_angle",
    "seam_position", "ironing_type", "brim_type",
};

// The fragments of the topic rules, one list per tab.
constexpr std::string_view kOthersFragments[] = {
    "fuzzy", "spiral", "timelapse", "exclude_object", "gcode_add_line_number", "print_sequence",
    "print_order", "slicing_mode", "flush_", "prime_tower", "prime_volume", "wipe_tower",
};

// The underscores tie a fragment to its place in a longer key: a bare "speed" would match neither
// "_speed" nor "speed_". smooth_speed_discontinuity_area does contain "_speed" and would land on
// this tab, which its row in kTabOverrides prevents.
constexpr std::string_view kSpeedFragments[] = {
    "_speed", "speed_", "_acceleration", "acceleration_", "_jerk", "jerk_", "slowdown",
    "slow_down",
};

// Stands before the strength rule, so "max_bridge_length" is claimed here before the shorter
// "bridge" there can take it. Likewise "support" wins independent_support_layer_height from the
// quality fragment "layer_height".
constexpr std::string_view kSupportFragments[] = {
    "support", "tree_", "raft_", "bridge_no_", "max_bridge_length",
};

// The prime tower's brim does not end up here: prime_tower_brim_width contains "brim" but also
// "prime_tower", which the earlier others rule claims.
constexpr std::string_view kAdhesionFragments[] = {
    "brim", "skirt", "elefant_foot", "draft_shield",
};

// Stands ahead of quality, whose "wall", "top_" and "detect_" are broader:
// detect_narrow_internal_solid_infill contains both "detect_" and "infill" and belongs here.
constexpr std::string_view kStrengthFragments[] = {
    "infill", "shell", "wall_loops", "top_surface", "bottom_surface", "bridge", "anchor", "solid_",
};

// The longest list and the last rule, for keys that the other five leave over. Even so,
// max_travel_detour_distance contains no fragment from any of the lists, so by its name it would
// have no tab, and kTabOverrides supplies one.
constexpr std::string_view kQualityFragments[] = {
    "layer_height", "line_width", "seam", "ironing", "wall", "precise", "resolution", "xy_",
    "gap_", "detect_", "slice_", "precision", "overhang", "hole_", "contour_", "corner_", "smooth",
    "polish", "arc_fitting", "circle_", "top_", "bottom_", "only_one", "initial_layer",
    "first_layer", "z_direction", "compensation",
};

// ---- Derived sets, computed at compile time -----------------------------------------------------

// Every curated entry in the sense of curated_entry: the six tabs and the prime tower.
constexpr std::span<const CatalogEntry> kCuratedTables[] = {
    kQuality, kStrength, kSupport, kSpeed, kAdhesion, kOthers, kPrimeTower,
};

// 22 quality, 12 strength, 18 support, 15 speed, 9 adhesion, 9 others and 3 prime tower rows make
// 88. It must be a compile-time constant because it sizes an array and is the template argument of
// the index below.
constexpr std::size_t kCuratedEntryCount = entry_count(kCuratedTables);
// Counts rows, before repeats are dropped: in table order 6 + 1 + 2 + 1 + 0 + 3 + 1 = 14. It has
// to agree with the test in the loop that fills kKnownBoolKeyList.
constexpr std::size_t kCheckboxCount = checkbox_count(kCuratedTables);

constexpr auto kFlushingPageKeyList = [] {
  // Two named keys, three toggles and three prime tower rows fill 2 + 3 + 3 = 8 slots. The size
  // must equal the number of writes: one too many is an error during constant evaluation, but one
  // too few would leave an empty key in the set.
  std::array<std::string_view, 2 + std::size(kFlushToggles) + std::size(kPrimeTower)> keys{};
  std::size_t i = 0;
  keys[i++] = FLUSH_MATRIX_KEY;
  keys[i++] = FLUSH_MULTIPLIER_KEY;
  for (const FlushToggle& t : kFlushToggles) keys[i++] = t.key;
  for (const CatalogEntry& e : kPrimeTower) keys[i++] = e.key;
  return keys;
}();
// An array's size is part of its type, so a first pass counts the distinct keys and a second sorts
// them into an array of exactly that size.
constexpr auto kFlushingPageKeys =
    sorted_unique<count_unique(kFlushingPageKeyList)>(kFlushingPageKeyList);

constexpr auto kCuratedKeyList = [] {
  // The page keys are counted after their repeats are gone, so kFlushingPageKeys has to be
  // declared before this. The 88 rows and 12 filaments put 100 keys ahead of them.
  constexpr std::size_t count =
      kCuratedEntryCount + std::size(kFilaments) + kFlushingPageKeys.size();
  std::array<std::string_view, count> keys{};
  std::size_t i = 0;
  for (auto table : kCuratedTables) {
    for (const CatalogEntry& e : table) keys[i++] = e.key;
  }
  for (const FilamentEntry& f : kFilaments) keys[i++] = f.key;
  // The three prime tower keys arrive here a second time, having already come in through
  // kCuratedTables, and the sorting step below merges them. The flushing toggles have no
  // CatalogEntry row and enter the set only through this loop.
  for (std::string_view key : kFlushingPageKeys) keys[i++] = key;
  return keys;
}();
constexpr auto kCuratedKeys = sorted_unique<count_unique(kCuratedKeyList)>(kCuratedKeyList);

constexpr auto kKnownBoolKeyList = [] {
  std::array<std::string_view, kCheckboxCount + std::size(kExtraBoolKeys)> keys{};
  std::size_t i = 0;
  for (auto table : kCuratedTables) {
    for (const CatalogEntry& e : table) {
      // Drop-downs stay out even when they offer just two choices, as wall_generator does, since
      // their values are words and not booleans.
      if (e.control == Control::checkbox) keys[i++] = e.key;
    }
  }
  for (std::string_view key : kExtraBoolKeys) keys[i++] = key;
  return keys;
}();
// 14 checkbox keys and 25 extra ones make 39; nine stand in both lists, spiral_mode among them,
// which leaves 30.
constexpr auto kKnownBoolKeys = sorted_unique<count_unique(kKnownBoolKeyList)>(kKnownBoolKeyList);

// Sorted and repeat-free by hand; one key.
constexpr std::string_view kMmOrPercentKeys[] = {"max_travel_detour_distance"};

// Neither key has a row in the curated tables; they appear only as companions of
// sparse_infill_density.
constexpr std::string_view kSparseInfillDensityCompanions[] = {
    "skeleton_infill_density", "skin_infill_density",
};
constexpr ObjectCompanions kObjectCompanionKeys[] = {
    {"sparse_infill_density", kSparseInfillDensityCompanions},
};

// These keys would land on Speed or Support by their fragments, but they shape the surface.
constexpr TabOverride kTabOverrides[] = {
    {"smooth_speed_discontinuity_area", "quality"},
    {"smooth_coefficient", "quality"},
    {"reduce_crossing_wall", "quality"},
    {"max_travel_detour_distance", "quality"},
    {"avoid_crossing_wall_includes_support", "quality"},
};

// The order matters: a speed or support key often also names the feature it applies to
// ("bridge_speed", "support_interface_speed"), and the more specific topic must win.
constexpr TopicRule kTopicRules[] = {
    {"others", kOthersFragments},     {"speed", kSpeedFragments},
    {"support", kSupportFragments},   {"adhesion", kAdhesionFragments},
    {"strength", kStrengthFragments}, {"quality", kQualityFragments},
};

// TABS keeps this order. The ids on the left must equal the strings used in kTopicRules and
// kTabOverrides, and no static_assert compares them, so a misspelt id there would name a tab that
// does not exist. The prime tower has no row because it is not a tab.
constexpr CatalogTab kTabs[] = {
    {"quality", "Quality", kQuality},    {"strength", "Strength", kStrength},
    {"support", "Support", kSupport},    {"speed", "Speed", kSpeed},
    {"adhesion", "Adhesion", kAdhesion}, {"others", "Others", kOthers},
};

// The curated entries ordered by key, for curated_entry's binary search.
constexpr auto kEntryIndex = entry_index<kCuratedEntryCount>(kCuratedTables);

// If a key had a row in both kQuality and kSpeed, a search by key could return either one, so the
// build fails instead. Repeats between the boolean or flushing lists are not affected, since those
// are merged on purpose.
static_assert(!has_repeated_key(kEntryIndex), "a key has two curated entries");
// A select row left with {} would offer nothing to choose, and choices on a number row would have
// no drop-down to appear in; either mistake stops the build.
static_assert(options_only_on_selects(kCuratedTables), "drop-downs, and only they, have choices");

}  // namespace

// constinit rejects an initialiser that would have to run at start-up, so static objects elsewhere
// can read these tables whatever the order of initialisation. The spans copy no rows: they view
// the arrays above, which live as long as the program.
constinit const std::span<const CatalogEntry> QUALITY = kQuality;
constinit const std::span<const CatalogEntry> STRENGTH = kStrength;
constinit const std::span<const CatalogEntry> SUPPORT = kSupport;
constinit const std::span<const CatalogEntry> SPEED = kSpeed;
constinit const std::span<const CatalogEntry> ADHESION = kAdhesion;
constinit const std::span<const CatalogEntry> OTHERS = kOthers;
constinit const std::span<const CatalogTab> TABS = kTabs;
constinit const std::span<const FilamentEntry> FILAMENTS = kFilaments;
constinit const std::span<const FlushToggle> FLUSH_TOGGLES = kFlushToggles;
constinit const std::span<const CatalogEntry> PRIME_TOWER = kPrimeTower;
// A KeySet is built on an array that is already sorted and free of repeats, so pass the derived
// array and not the raw key list it came from.
constinit const KeySet FLUSHING_PAGE_KEYS{kFlushingPageKeys};
constinit const KeySet CURATED_KEYS{kCuratedKeys};
constinit const KeySet KNOWN_BOOL_KEYS{kKnownBoolKeys};
constinit const std::span<const std::string_view> OBJECT_CURATED_KEYS = kObjectCuratedKeys;
constinit const std::span<const ObjectCompanions> OBJECT_COMPANION_KEYS = kObjectCompanionKeys;
constinit const KeySet MM_OR_PERCENT_KEYS{kMmOrPercentKeys};
constinit const std::span<const TabOverride> TAB_OVERRIDES = kTabOverrides;
// The span keeps the order of the rules, which settles keys that fit several: infill_wall_overlap
// contains both "infill" and "wall", and strength comes before quality.
constinit const std::span<const TopicRule> TOPIC_RULES = kTopicRules;

const CatalogEntry* BambuCatalog::curated_entry(std::string_view key) const {
  // Halving 88 sorted entries takes about seven steps. The tabs and the prime tower share the one
  // index, so a caller need not know which table holds the key.
  return find_entry(kEntryIndex, key);
}

const BambuCatalog& bambu_catalog() {
  // A local static is built on the first call, and the language makes that safe when several
  // threads call at once. Callers share this one object and must not delete it.
  static const BambuCatalog catalog;
  return catalog;
}

}  // namespace tolvane::project
