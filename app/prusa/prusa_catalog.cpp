/*
 * Describes PrusaSlicer's settings as constant tables: the label, help, unit and control of each
 * curated key, the choices of the drop-downs, and the key fragments that sort other keys into
 * tabs. Six tables, one per tab, are the source; the key sets and the lookup index are computed
 * from them at compile time, so a new entry reaches those without a second edit. The spans and key
 * sets at the end are views that publish the tables, curated_entry searches the index, and
 * prusa_catalog hands out the one shared catalogue.
 */
#include "prusa/prusa_catalog.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

#include "project/catalog_tables.hpp"

namespace tolvane::prusa {

using project::CatalogEntry;
using project::CatalogTab;
using project::Control;
using project::FilamentEntry;
using project::FlushToggle;
using project::KeySet;
using project::ObjectCompanions;
using project::Option;
using project::TabOverride;
using project::TopicRule;

namespace {

using namespace project::catalog_tables;

// ---- Choices of the drop-downs ------------------------------------------------------------------

constexpr Option kSeamPositionOptions[] = {
    {"nearest", "Nearest - fastest"},
    {"aligned", "Aligned - one straight seam line"},
    {"rear", "Rear - at the back of the object"},
    {"random", "Random - scattered, no visible line"},
};

// In these lists the first text is the value as the settings store it and the second is what the
// user reads. A label can be reworded freely, but a changed value would no longer match what
// projects hold: "topmost" has to stay as it is, while "Topmost surface only" may change.
constexpr Option kIroningTypeOptions[] = {
    {"top", "All top surfaces"},
    {"topmost", "Topmost surface only"},
    {"solid", "All solid surfaces"},
};

// This reads as a plain on or off, yet the setting stores words, so it is a drop-down and
// arc_fitting stays out of the lists of boolean keys.
constexpr Option kArcFittingOptions[] = {
    {"disabled", "Off"},
    {"emit_center", "On - G2/G3 arcs"},
};

// Patterns for the inside of the object. Six of these values, "rectilinear" and "concentric" among
// them, are also offered for surfaces, but the two lists cannot be merged: "gyroid" is offered
// just here, and "monotonic" just for surfaces.
constexpr Option kFillPatternOptions[] = {
    {"rectilinear", "Rectilinear - fast"},
    {"alignedrectilinear", "Aligned rectilinear"},
    {"grid", "Grid - strong, fast"},
    {"triangles", "Triangles"},
    {"stars", "Stars"},
    {"cubic", "Cubic - strong in all directions"},
    {"line", "Line"},
    {"concentric", "Concentric"},
    {"honeycomb", "Honeycomb"},
    {"3dhoneycomb", "3D honeycomb"},
    {"gyroid", "Gyroid - strong, good for flexible parts"},
    {"hilbertcurve", "Hilbert curve"},
    {"archimedeanchords", "Archimedean chords"},
    {"octagramspiral", "Octagram spiral"},
    {"adaptivecubic", "Adaptive cubic - dense near the surface"},
    {"supportcubic", "Support cubic - light"},
    {"lightning", "Lightning - fastest, only supports the top"},
};

// The top and the bottom surface offer the same patterns.
constexpr Option kSurfacePatternOptions[] = {
    {"monotonic", "Monotonic - smoothest"},
    {"monotoniclines", "Monotonic lines"},
    {"rectilinear", "Rectilinear"},
    {"alignedrectilinear", "Aligned rectilinear"},
    {"concentric", "Concentric"},
    {"hilbertcurve", "Hilbert curve"},
    {"archimedeanchords", "Archimedean chords"},
    {"octagramspiral", "Octagram spiral"},
};

// The support_tree_ entries on the Support tab describe the branches of the "organic" choice, so
// that choice and those entries belong together.
constexpr Option kSupportStyleOptions[] = {
    {"grid", "Grid - classic"},
    {"snug", "Snug - hugs the model"},
    {"organic", "Organic - tree-like"},
};

// The hyphen in "rectilinear-grid" is part of the stored value, although most multi-word values in
// these lists use underscores or none. Changing it to match the others would break the match with
// a project's text.
constexpr Option kSupportPatternOptions[] = {
    {"rectilinear", "Rectilinear"},
    {"rectilinear-grid", "Rectilinear grid"},
    {"honeycomb", "Honeycomb"},
};

// brim_type is also among the object page's keys, so a change to these choices concerns single
// objects as well as the whole project.
constexpr Option kBrimTypeOptions[] = {
    {"no_brim", "No brim"},
    {"outer_only", "Outer brim only"},
    {"inner_only", "Inner brim only (inside holes)"},
    {"outer_and_inner", "Outer and inner brim"},
};

// Two of the three values switch the shield on, to different heights, so a checkbox could not hold
// this setting.
constexpr Option kDraftShieldOptions[] = {
    {"disabled", "Off"},
    {"limited", "Up to the skirt height"},
    {"enabled", "Full height"},
};

// Off is stored as "none" here but as "disabled" for the draft shield and arc fitting. Each list
// has to keep the word of its own setting.
constexpr Option kFuzzySkinOptions[] = {
    {"none", "Off"},
    {"external", "Outside walls only"},
    {"all", "All walls"},
};

// PrusaSlicer before 2.6 stored this as "0" or "1". Such a value is not among the choices; the
// drop-down then shows it as the current value and keeps it until the user picks another.
constexpr Option kLabelObjectsOptions[] = {
    {"disabled", "Off"},
    {"octoprint", "OctoPrint comments"},
    {"firmware", "Firmware-specific - what the Core One uses"},
};

// ---- The curated tabs and the filaments ---------------------------------------------------------

constexpr CatalogEntry kQuality[] = {
    {"layer_height", "Layer height",
     "How thick each printed layer is. Smaller is finer and slower.",
     "mm", Control::number, {}},
    {"first_layer_height", "First layer height",
     "Thickness of the very first layer. A little thicker grips the plate better.",
     "mm", Control::number, {}},
    {"perimeters", "Perimeters (walls)",
     "How many outline lines each layer gets. More walls, stronger and heavier.",
     "walls", Control::number, {}},
    {"top_solid_layers", "Top solid layers",
     "Solid layers closing the top. More layers hide the infill better.",
     "layers", Control::number, {}},
    {"bottom_solid_layers", "Bottom solid layers",
     "Solid layers at the bottom.",
     "layers", Control::number, {}},
    {"seam_position", "Seam position",
     "Where each layer's start point (the visible seam) is placed.",
     std::nullopt, Control::select, kSeamPositionOptions},
    {"external_perimeters_first", "Outer wall first",
     "Print the outside wall before the inner ones. Better overhangs, slightly weaker walls.",
     std::nullopt, Control::checkbox, {}},
    {"extra_perimeters_on_overhangs", "Extra perimeters on overhangs",
     "Add walls where the model overhangs so nothing prints in the air.",
     std::nullopt, Control::checkbox, {}},
    {"thin_walls", "Detect thin walls",
     "Print very thin features as a single line instead of skipping them.",
     std::nullopt, Control::checkbox, {}},
    {"gap_fill_enabled", "Fill small gaps",
     "Fill the narrow gaps between walls with short extrusions.",
     std::nullopt, Control::checkbox, {}},
    {"ironing", "Ironing",
     "Smooth the top surface with a hot, nearly empty pass.",
     std::nullopt, Control::checkbox, {}},
    {"ironing_type", "Ironing applies to",
     "Which surfaces get ironed.",
     std::nullopt, Control::select, kIroningTypeOptions},
    {"avoid_crossing_perimeters", "Avoid crossing walls",
     "Route travel moves around the outside of walls to reduce stringing.",
     std::nullopt, Control::checkbox, {}},
    {"avoid_crossing_perimeters_max_detour", "Avoid crossing walls - max detour",
     "How far the head may go around instead of across, in mm or as a percent of the direct move.",
     "mm or %", Control::text, {}},
    {"slice_closing_radius", "Slice gap closing radius",
     "Cracks in the model narrower than this are closed when slicing.",
     "mm", Control::number, {}},
    {"resolution", "Slicing resolution",
     "Detail below this size is simplified away. 0 keeps everything.",
     "mm", Control::number, {}},
    {"xy_size_compensation", "Horizontal size compensation",
     "Grow (positive) or shrink (negative) every layer's outline.",
     "mm", Control::number, {}},
    {"arc_fitting", "Arc fitting",
     "Turn short straight segments into arcs for smoother curves.",
     std::nullopt, Control::select, kArcFittingOptions},
};

// fill_density and infill_overlap are text fields because their values may carry a percent sign,
// which a number field has no place for. They differ in one way: the overlap may also be given in
// mm, so it is listed in kMmOrPercentKeyList as well, while the density is a percentage and is
// not.
constexpr CatalogEntry kStrength[] = {
    {"fill_density", "Infill density",
     "How much of the inside is filled. 15% is typical; 100% is solid.",
     "%", Control::text, {}},
    {"fill_pattern", "Infill pattern",
     "The shape of the inside structure.",
     std::nullopt, Control::select, kFillPatternOptions},
    {"top_fill_pattern", "Top surface pattern",
     "The line pattern on the very top.",
     std::nullopt, Control::select, kSurfacePatternOptions},
    {"bottom_fill_pattern", "Bottom surface pattern",
     "The line pattern on the very bottom.",
     std::nullopt, Control::select, kSurfacePatternOptions},
    {"fill_angle", "Infill angle",
     "Direction of the infill lines.",
     "degrees", Control::number, {}},
    {"infill_every_layers", "Combine infill every",
     "Print infill only every N layers, thicker. 1 means every layer.",
     "layers", Control::number, {}},
    {"infill_overlap", "Infill and wall overlap",
     "How far infill lines reach into the walls, in mm or percent.",
     "mm or %", Control::text, {}},
    {"solid_infill_below_area", "Solid infill below area",
     "Small areas below this size are filled solid.",
     "square mm", Control::number, {}},
    {"bridge_flow_ratio", "Bridge flow ratio",
     "Extrusion multiplier for bridges. Lower for tighter bridges.",
     std::nullopt, Control::number, {}},
    {"thick_bridges", "Thick bridges",
     "Print bridges with round, thick extrusions (the classic way).",
     std::nullopt, Control::checkbox, {}},
};

// Zero is a real setting for some of these numbers: a threshold of 0 means automatic, and a bottom
// gap of 0 follows the top gap. It must not be treated as unset or replaced with a minimum. The
// side gap is a text field since it may be in mm or a percentage of the extrusion width.
constexpr CatalogEntry kSupport[] = {
    {"support_material", "Enable supports",
     "Print support structures under overhangs.",
     std::nullopt, Control::checkbox, {}},
    {"support_material_auto", "Automatic supports",
     "Generate supports everywhere they are needed, not only where painted.",
     std::nullopt, Control::checkbox, {}},
    {"support_material_threshold", "Overhang angle threshold",
     "Overhangs flatter than this angle from horizontal get supported. 0 means automatic.",
     "degrees", Control::number, {}},
    {"support_material_style", "Support style",
     "Organic (tree-like) supports touch less of the model and remove easier.",
     std::nullopt, Control::select, kSupportStyleOptions},
    {"support_material_buildplate_only", "Supports from build plate only",
     "Never grow supports on top of the model itself.",
     std::nullopt, Control::checkbox, {}},
    {"support_material_contact_distance", "Support top gap",
     "Gap between supports and the model above them. Bigger removes easier, smaller supports better.",
     "mm", Control::number, {}},
    {"support_material_bottom_contact_distance", "Support bottom gap",
     "Gap between the model and supports standing on it. 0 follows the top gap.",
     "mm", Control::number, {}},
    {"support_material_pattern", "Support pattern",
     "The shape of the support columns.",
     std::nullopt, Control::select, kSupportPatternOptions},
    {"support_material_spacing", "Support line spacing",
     "Distance between support lines. Wider is sparser and easier to remove.",
     "mm", Control::number, {}},
    {"support_material_interface_layers", "Support interface layers",
     "Dense layers between supports and the model. More gives a smoother underside.",
     "layers", Control::number, {}},
    {"support_material_xy_spacing", "Support to model side gap",
     "Sideways distance between supports and the model, in mm or percent of the extrusion width.",
     "mm or %", Control::text, {}},
    {"support_material_angle", "Support pattern angle",
     "Direction of the support lines.",
     "degrees", Control::number, {}},
    {"dont_support_bridges", "Do not support bridges",
     "Let bridges span on their own instead of supporting them.",
     std::nullopt, Control::checkbox, {}},
    {"support_tree_angle", "Organic branch angle",
     "How far organic support branches may lean while growing.",
     "degrees", Control::number, {}},
    {"support_tree_branch_diameter", "Organic branch thickness",
     "Diameter of organic support branches. Thicker is sturdier.",
     "mm", Control::number, {}},
    {"support_tree_top_rate", "Organic branch density",
     "How densely organic branches cover the supported area.",
     "%", Control::text, {}},
};

// Speeds that may be a percentage of another speed are text fields, and the absolute ones are
// numbers. Percentages can stack: with infill at 200 mm/s, solid infill at 80% is 160 mm/s, and a
// top surface at 50% of that is 80 mm/s. Zero has its own meaning in several entries: a first
// layer acceleration of 0 falls back to the default acceleration, and a default of 0 falls back to
// the printer's own, while a volumetric speed of 0 means no cap.
constexpr CatalogEntry kSpeed[] = {
    {"perimeter_speed", "Wall speed",
     "Speed for walls.",
     "mm/s", Control::number, {}},
    {"external_perimeter_speed", "Outer wall speed",
     "Speed for the outside wall, in mm/s or percent of the wall speed. Slower is smoother.",
     "mm/s or %", Control::text, {}},
    {"small_perimeter_speed", "Small feature speed",
     "Speed for tiny outlines, in mm/s or percent of the wall speed.",
     "mm/s or %", Control::text, {}},
    {"infill_speed", "Infill speed",
     "Speed for sparse infill.",
     "mm/s", Control::number, {}},
    {"solid_infill_speed", "Solid infill speed",
     "Speed for solid layers, in mm/s or percent of the infill speed.",
     "mm/s or %", Control::text, {}},
    {"top_solid_infill_speed", "Top surface speed",
     "Speed for the very top layer, in mm/s or percent of the solid infill speed. Slower looks better.",
     "mm/s or %", Control::text, {}},
    {"support_material_speed", "Support speed",
     "Speed for support structures.",
     "mm/s", Control::number, {}},
    {"bridge_speed", "Bridge speed",
     "Speed for bridging in the air. Slower bridges sag less.",
     "mm/s", Control::number, {}},
    {"gap_fill_speed", "Gap fill speed",
     "Speed for filling small gaps.",
     "mm/s", Control::number, {}},
    {"travel_speed", "Travel speed",
     "Speed for moves without extruding.",
     "mm/s", Control::number, {}},
    {"first_layer_speed", "First layer speed",
     "Speed for the whole first layer, in mm/s or percent. Slower sticks better.",
     "mm/s or %", Control::text, {}},
    {"first_layer_infill_speed", "First layer infill speed",
     "Speed for the first layer's infill.",
     "mm/s or %", Control::text, {}},
    {"max_print_speed", "Maximum print speed",
     "The auto-speed ceiling when speeds are set to 0.",
     "mm/s", Control::number, {}},
    {"max_volumetric_speed", "Maximum volumetric speed",
     "Caps how much plastic per second may flow; 0 means no cap.",
     "cubic mm/s", Control::number, {}},
    {"default_acceleration", "Default acceleration",
     "How quickly the head speeds up and slows down for everything not set separately. 0 uses the printer's own.",
     "mm/s squared", Control::number, {}},
    {"first_layer_acceleration", "First layer acceleration",
     "Acceleration for the first layer. 0 uses the default.",
     "mm/s squared", Control::number, {}},
    {"perimeter_acceleration", "Wall acceleration",
     "Acceleration for walls. 0 uses the default.",
     "mm/s squared", Control::number, {}},
    {"infill_acceleration", "Infill acceleration",
     "Acceleration for infill. 0 uses the default.",
     "mm/s squared", Control::number, {}},
    {"travel_acceleration", "Travel acceleration",
     "Acceleration for moves without extruding. 0 uses the default.",
     "mm/s squared", Control::number, {}},
};

// The raft entries are placed on this tab by hand; the fragment "raft_" by itself would send such
// keys to Support. The key elefant_foot_compensation is spelled with an "f" in PrusaSlicer's
// settings, so the correct spelling belongs in the label and not in the key. The draft shield
// works by raising the skirt, which is why it stands next to the skirt entries.
constexpr CatalogEntry kAdhesion[] = {
    {"brim_type", "Brim",
     "A flat ring around the first layer that keeps corners down.",
     std::nullopt, Control::select, kBrimTypeOptions},
    {"brim_width", "Brim width",
     "How wide the brim ring is.",
     "mm", Control::number, {}},
    {"brim_separation", "Brim gap",
     "A small gap between brim and object makes the brim easier to peel off.",
     "mm", Control::number, {}},
    {"skirts", "Skirt loops",
     "Loops printed around the job before it starts, to prime the nozzle. 0 for none.",
     "loops", Control::number, {}},
    {"skirt_distance", "Skirt distance",
     "Gap between the skirt and the objects.",
     "mm", Control::number, {}},
    {"skirt_height", "Skirt height",
     "How many layers tall the skirt is.",
     "layers", Control::number, {}},
    {"draft_shield", "Draft shield",
     "Raise the skirt into a wall that shields the print from draughts.",
     std::nullopt, Control::select, kDraftShieldOptions},
    {"raft_layers", "Raft layers",
     "Layers of raft under the object. 0 prints straight on the plate.",
     "layers", Control::number, {}},
    {"raft_contact_distance", "Raft gap",
     "Gap between the raft and the object.",
     "mm", Control::number, {}},
    {"elefant_foot_compensation", "Elephant foot compensation",
     "Shrink the first layer's outline to counter the squashed first layer.",
     "mm", Control::number, {}},
};

// Each key here also contains one of kOthersFragments, so related keys without an entry end up
// beside them: wipe_tower_extensions follows wipe_tower through the shared fragment. The two
// clearance entries matter when objects are printed one at a time, so they stand directly after
// that switch.
constexpr CatalogEntry kOthers[] = {
    {"complete_objects", "Print one object at a time",
     "Finish each object completely before starting the next, instead of layer by layer across all objects. Mind the printhead's clearances.",
     std::nullopt, Control::checkbox, {}},
    {"extruder_clearance_height", "Printhead clearance height",
     "How tall a finished object may be before the printhead's gantry would hit it when printing one object at a time.",
     "mm", Control::number, {}},
    {"extruder_clearance_radius", "Printhead clearance radius",
     "How much room around the nozzle the printhead needs when passing a finished object.",
     "mm", Control::number, {}},
    {"spiral_vase", "Spiral vase mode",
     "Print a single continuous spiral outer wall - one object, no infill, no top.",
     std::nullopt, Control::checkbox, {}},
    {"wipe_tower", "Wipe tower",
     "A sacrificial tower for cleaning the nozzle at filament changes.",
     std::nullopt, Control::checkbox, {}},
    {"wipe_tower_width", "Wipe tower width",
     "How wide the wipe tower is.",
     "mm", Control::number, {}},
    {"fuzzy_skin", "Fuzzy skin",
     "Jitter the outer wall for a rough, textured surface.",
     std::nullopt, Control::select, kFuzzySkinOptions},
    {"fuzzy_skin_thickness", "Fuzzy skin thickness",
     "How far the jitter reaches.",
     "mm", Control::number, {}},
    {"fuzzy_skin_point_dist", "Fuzzy skin point distance",
     "Distance between jitter points. Smaller is rougher.",
     "mm", Control::number, {}},
    {"gcode_label_objects", "Label objects in G-code",
     "Mark each object in the G-code so the printer can skip or cancel one.",
     std::nullopt, Control::select, kLabelObjectsOptions},
    {"output_filename_format", "Output file name pattern",
     "How the exported G-code file is named; uses placeholders in braces.",
     std::nullopt, Control::text, {}},
};

// These entries have no control and no choices, just a key, a label, a help text and an optional
// unit. They are therefore not part of kCuratedTables or the lookup index, and their keys are
// added to the curated key list in a step of their own.
constexpr FilamentEntry kFilaments[] = {
    {"temperature", "Nozzle temperature",
     "Printing temperature for this filament.",
     "degrees C"},
    {"first_layer_temperature", "First layer nozzle temperature",
     "Often a touch hotter for grip.",
     "degrees C"},
    {"bed_temperature", "Bed temperature",
     "Build plate temperature after the first layer.",
     "degrees C"},
    {"first_layer_bed_temperature", "First layer bed temperature",
     "Build plate temperature for the first layer.",
     "degrees C"},
    {"filament_type", "Filament type",
     "Material name (PLA, PETG, ASA...).",
     std::nullopt},
    {"filament_colour", "Filament colour",
     "Colour as a hex code, for the preview only.",
     std::nullopt},
    {"extrusion_multiplier", "Flow ratio",
     "Scales how much plastic is pushed. 1 is normal.",
     std::nullopt},
    {"filament_diameter", "Filament diameter",
     "Nominal filament thickness, normally 1.75.",
     "mm"},
    {"filament_max_volumetric_speed", "Maximum volumetric speed",
     "The most plastic per second this filament can flow.",
     "cubic mm/s"},
    {"min_fan_speed", "Minimum fan speed",
     "Part cooling fan at the slowest.",
     "%"},
    {"max_fan_speed", "Maximum fan speed",
     "Part cooling fan at the fastest.",
     "%"},
    {"bridge_fan_speed", "Bridge fan speed",
     "Fan speed while bridging.",
     "%"},
    {"disable_fan_first_layers", "Fan off for the first layers",
     "How many first layers print with the fan off.",
     "layers"},
    {"slowdown_below_layer_time", "Slow down below layer time",
     "Layers faster than this are slowed for cooling.",
     "seconds"},
    {"min_print_speed", "Minimum print speed",
     "Never slow down below this for cooling.",
     "mm/s"},
    {"filament_cost", "Filament cost",
     "Price per kilogram, for the report.",
     "per kg"},
    {"filament_density", "Filament density",
     "Used to turn length into grams.",
     "g per cubic cm"},
    {"filament_spool_weight", "Spool weight",
     "Weight of the empty spool.",
     "g"},
    {"chamber_temperature", "Chamber temperature",
     "Target temperature for the enclosed chamber; 0 for none.",
     "degrees C"},
    {"idle_temperature", "Idle nozzle temperature",
     "Nozzle temperature while another extruder prints.",
     "degrees C"},
};

// ---- Key lists ----------------------------------------------------------------------------------

// Keys known to hold booleans, besides the curated checkboxes (some are both).
constexpr std::string_view kExtraBoolKeys[] = {
    "ironing", "overhangs", "thin_walls", "wipe_tower", "silent_mode", "spiral_vase",
    "binary_gcode", "infill_first", "thick_bridges", "gcode_comments", "ooze_prevention",
    "remaining_times", "complete_objects", "extra_perimeters", "gap_fill_enabled",
    "interface_shells", "support_material", "use_volumetric_e", "interlocking_beam",
    "dont_support_bridges", "staggered_inner_seams", "support_material_auto",
    "variable_layer_height", "wipe_tower_extensions", "use_firmware_retraction",
    "use_relative_e_distances", "avoid_crossing_perimeters", "external_perimeters_first",
    "automatic_extrusion_widths", "prefer_clockwise_movements", "wipe_tower_no_sparse_layers",
    "automatic_infill_combination", "support_material_with_sheath",
    "autoemit_temperature_commands", "extra_perimeters_on_overhangs",
    "high_current_on_filament_swap", "enable_dynamic_overhang_speeds",
    "single_extruder_multi_material", "avoid_crossing_curled_overhangs",
    "support_material_buildplate_only", "support_material_synchronize_layers",
    "only_retract_when_crossing_perimeters", "single_extruder_multi_material_priming",
    "support_material_interface_contact_loops",
};

// "extruder" picks the filament slot that prints the object. It has no curated entry, so the object
// page shows it under its own key with a text field, which keeps any slot number as written.
constexpr std::string_view kObjectCuratedKeys[] = {
    "layer_height", "perimeters", "top_solid_layers", "bottom_solid_layers", "fill_density",
    "fill_pattern", "support_material", "support_material_threshold", "support_material_style",
    "seam_position", "ironing", "brim_type", "extruder",
};

// The size is written out, so it has to change with the list: a fourth key under a size of 3 does
// not compile, and a size of 4 with three keys would leave an empty key in the set. Each key
// listed here has a curated text field, which can hold either form.
constexpr std::array<std::string_view, 3> kMmOrPercentKeyList = {
    "infill_overlap", "support_material_xy_spacing", "avoid_crossing_perimeters_max_detour",
};

// The fragments of the topic rules, one list per tab.
constexpr std::string_view kOthersFragments[] = {
    "wipe_tower", "fuzzy", "complete_objects", "extruder_clearance", "spiral", "label_objects",
    "output_filename", "post_process", "notes", "interlocking", "mmu_segmented", "ooze_prevention",
    "standby_temperature", "colorprint", "gcode_substitutions", "thumbnails",
};

// Tried before the feature lists, so these fragments win over a feature named in the same key.
// enable_dynamic_overhang_speeds contains "_speed" and goes to Speed although "overhang" belongs
// to Quality, and slowdown_below_layer_time is taken by "slowdown" before "layer_" is looked at.
constexpr std::string_view kSpeedFragments[] = {
    "_speed", "speed_", "acceleration", "max_volumetric", "_jerk", "max_print", "slowdown",
    "min_print",
};

// support_material_interface_contact_loops shows why this list precedes Strength: it contains both
// "support" and "interface", and the first list that matches decides.
constexpr std::string_view kSupportFragments[] = {
    "support", "raft_", "dont_support",
};

// The fragments have no trailing underscore, so "skirt" matches both skirts and skirt_height.
// "elefant" has to be tried before Quality, whose "compensation" also occurs in
// elefant_foot_compensation.
constexpr std::string_view kAdhesionFragments[] = {
    "brim", "skirt", "draft_shield", "elefant",
};

// The plural "perimeters" is deliberate: a key with just the singular passes on to Quality, which
// lists "perimeter". "interface" can be this broad because the support keys that contain it have
// been taken by then, which leaves keys such as interface_shells.
constexpr std::string_view kStrengthFragments[] = {
    "infill", "fill_", "solid_", "bridge", "perimeters", "shell", "anchor", "interface",
};

// These are the broadest fragments, some as short as "z_" and "top_", and they depend on being
// tried last. Placed earlier, "first_layer" would take first_layer_speed and
// first_layer_acceleration away from Speed, and "layer_" would take keys from several other tabs.
constexpr std::string_view kQualityFragments[] = {
    "layer_height", "extrusion_width", "seam", "ironing", "thin_walls", "gap_fill", "resolution",
    "xy_size", "slice_", "perimeter", "overhang", "arc_fitting", "closing", "wall", "precise",
    "avoid_crossing", "only_retract", "min_bead", "top_", "bottom_", "first_layer", "compensation",
    "smoothing", "layer_", "z_",
};

// ---- Derived sets, computed at compile time -----------------------------------------------------

// Every curated entry in the sense of curated_entry: the six tabs (there is no prime tower).
constexpr std::span<const CatalogEntry> kCuratedTables[] = {
    kQuality, kStrength, kSupport, kSpeed, kAdhesion, kOthers,
};

// The sizes of the arrays below must be constants, so the entries are counted before they are
// copied. The present tables hold 18 + 10 + 16 + 19 + 10 + 11 = 84 entries.
constexpr std::size_t kCuratedEntryCount = entry_count(kCuratedTables);
// Counted separately because the list of boolean keys takes in the checkboxes alone, 14 of the 84
// entries: six on Quality, one on Strength, four on Support and three on Others.
constexpr std::size_t kCheckboxCount = checkbox_count(kCuratedTables);

// The flushing page shows nothing, so it adds no key to the curated ones.
constexpr std::array<std::string_view, 0> kFlushingPageKeys{};

// Gathers the keys in table order with repeats allowed; sorting and removing repeats is left to
// the next step. It runs during compilation, so a write past the end of the array is a compile
// error and not a fault in the running program.
constexpr auto kCuratedKeyList = [] {
  // Has to equal the number of writes made by the loops below, or empty keys would remain at the
  // end. At present that is 84 entries + 20 filament keys + 0 flushing keys = 104.
  constexpr std::size_t count =
      kCuratedEntryCount + std::size(kFilaments) + kFlushingPageKeys.size();
  std::array<std::string_view, count> keys{};
  std::size_t i = 0;
  for (auto table : kCuratedTables) {
    for (const CatalogEntry& e : table) keys[i++] = e.key;
  }
  for (const FilamentEntry& f : kFilaments) keys[i++] = f.key;
  // Runs zero times while the flushing page is empty. It stays in step with the third term of
  // count, so a key added to that page joins the curated keys without a change here.
  for (std::string_view key : kFlushingPageKeys) keys[i++] = key;
  return keys;
}();
// The length of the result is part of its type, so the unique keys are counted first and the count
// is passed as a template argument. Both calls must be given the same list, or the size would not
// fit the contents.
constexpr auto kCuratedKeys = sorted_unique<count_unique(kCuratedKeyList)>(kCuratedKeyList);

// Built like the curated key list, from two sources that overlap. Making a curated entry a
// checkbox is enough to have its key known as boolean; kExtraBoolKeys is needed for keys that have
// no entry, such as silent_mode.
constexpr auto kKnownBoolKeyList = [] {
  std::array<std::string_view, kCheckboxCount + std::size(kExtraBoolKeys)> keys{};
  std::size_t i = 0;
  for (auto table : kCuratedTables) {
    for (const CatalogEntry& e : table) {
      // This test has to select the same entries that checkbox_count counted. Selecting more would
      // run past the array and stop the compilation; selecting fewer would leave an empty key in
      // the set.
      if (e.control == Control::checkbox) keys[i++] = e.key;
    }
  }
  for (std::string_view key : kExtraBoolKeys) keys[i++] = key;
  return keys;
}();
// The overlap disappears here: 14 checkboxes + 44 extra keys fill 58 places, and 44 unique keys
// remain, because the extra list names all 14 checkboxes as well.
constexpr auto kKnownBoolKeys = sorted_unique<count_unique(kKnownBoolKeyList)>(kKnownBoolKeyList);

// The list is written in no particular order, so it goes through the same sorting as the other
// sets even though it has no repeats.
constexpr auto kMmOrPercentKeys =
    sorted_unique<count_unique(kMmOrPercentKeyList)>(kMmOrPercentKeyList);

// The order matters: PrusaSlicer's keys often name both a feature and what is set for it. The
// wipe tower, fuzzy skin and other whole-print features come first, so their speeds and widths
// stay together on Others; a speed or an acceleration of supports or bridges is a speed
// ("support_material_speed"); anything of supports, rafts included, is support before "layer_"
// or "interface" could claim it; and the counts of strength ("extra_perimeters") win over the
// looks of quality ("perimeter").
constexpr TopicRule kTopicRules[] = {
    {"others", kOthersFragments},     {"speed", kSpeedFragments},
    {"support", kSupportFragments},   {"adhesion", kAdhesionFragments},
    {"strength", kStrengthFragments}, {"quality", kQualityFragments},
};

// The first text is the tab's identifier, and the topic rules use the same six words to name their
// target. Renaming one means changing it in both places. The order here is independent of the
// order of the rules: Others is the last tab but the first rule.
constexpr CatalogTab kTabs[] = {
    {"quality", "Quality", kQuality},    {"strength", "Strength", kStrength},
    {"support", "Support", kSupport},    {"speed", "Speed", kSpeed},
    {"adhesion", "Adhesion", kAdhesion}, {"others", "Others", kOthers},
};

// The curated entries ordered by key, for curated_entry's binary search.
constexpr auto kEntryIndex = entry_index<kCuratedEntryCount>(kCuratedTables);

// With two entries under one key, the binary search could return either of them. Moving an entry
// to another tab therefore means removing it from the old table, and this check catches a copy
// left behind.
static_assert(!has_repeated_key(kEntryIndex), "a key has two curated entries");
// Catches an entry whose control was changed without its choices, such as a drop-down turned into
// a text field that still names an option list.
static_assert(options_only_on_selects(kCuratedTables), "drop-downs, and only they, have choices");

}  // namespace

// These spans own nothing; they point at the arrays above, which live as long as the program.
// constinit makes the compiler reject any initialiser that would have to run at startup, so code
// in other static initialisers can read the tables without depending on the order of
// initialisation.
constinit const std::span<const CatalogEntry> QUALITY = kQuality;
constinit const std::span<const CatalogEntry> STRENGTH = kStrength;
constinit const std::span<const CatalogEntry> SUPPORT = kSupport;
constinit const std::span<const CatalogEntry> SPEED = kSpeed;
constinit const std::span<const CatalogEntry> ADHESION = kAdhesion;
constinit const std::span<const CatalogEntry> OTHERS = kOthers;
constinit const std::span<const CatalogTab> TABS = kTabs;
constinit const std::span<const FilamentEntry> FILAMENTS = kFilaments;
// Empty instead of left out, so code that loops over the flushing toggles has nothing to do and
// needs no special case. The same holds for the other empty spans here.
constinit const std::span<const FlushToggle> FLUSH_TOGGLES{};
constinit const std::span<const CatalogEntry> PRIME_TOWER{};
// The same empty array feeds the curated key list, so the page and the curated keys cannot drift
// apart.
constinit const KeySet FLUSHING_PAGE_KEYS{kFlushingPageKeys};
// Wider than the lookup index, because it also contains the filament keys. "temperature" is in
// this set but has no CatalogEntry, so membership here does not mean that curated_entry has an
// entry for the key.
constinit const KeySet CURATED_KEYS{kCuratedKeys};
constinit const KeySet KNOWN_BOOL_KEYS{kKnownBoolKeys};
// A plain span that keeps the written order, not a sorted set. It is not a subset of CURATED_KEYS
// either, since "extruder" has no curated entry.
constinit const std::span<const std::string_view> OBJECT_CURATED_KEYS = kObjectCuratedKeys;
constinit const std::span<const ObjectCompanions> OBJECT_COMPANION_KEYS{};
constinit const KeySet MM_OR_PERCENT_KEYS{kMmOrPercentKeys};
constinit const std::span<const TabOverride> TAB_OVERRIDES{};
// The rules are published in their written order, which is part of their meaning. Sorting them, or
// collecting them in an unordered container, would change the tab of every key that matches more
// than one rule.
constinit const std::span<const TopicRule> TOPIC_RULES = kTopicRules;

// Covers the entries of the six tabs. Filament keys and "extruder" are not in the index, so they
// have to be handled through their own lists. The search relies on the index being ordered by key
// and free of repeats, which the compile-time steps above take care of.
const CatalogEntry* PrusaCatalog::curated_entry(std::string_view key) const {
  return find_entry(kEntryIndex, key);
}

const project::SettingsCatalog& prusa_catalog() {
  // Created on the first call, and C++ guarantees that this happens once even when several threads
  // call at the same time. Each call returns the same object, so callers may keep the reference
  // and do not own it.
  static const PrusaCatalog catalog;
  return catalog;
}

}  // namespace tolvane::prusa
