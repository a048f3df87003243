// Where each slicer family keeps the settings the pre-flight warnings read. A role with several
// spellings is read from the first spelling present and readable (Bambu Studio 2.x spells the
// clearance radius differently from earlier versions); a role without a spelling is off.
#pragma once

#include <span>
#include <string_view>

namespace tolvane::analysis {

struct PreflightKeys {
  using Spellings = std::span<const std::string_view>;
  Spellings enable_support;
  Spellings threshold;
  Spellings sequence;
  Spellings height_to_rod;
  Spellings height_to_lid;
  Spellings dist_to_rod;
  Spellings radius;
  Spellings spiral;
  Spellings printable_height;
  Spellings brim_type;
  Spellings raft_layers;
  // The sequence role is a switch ("1" prints one object at a time) rather than a sequence name:
  // PrusaSlicer's complete_objects.
  bool sequence_is_switch = false;
};

namespace keys_detail {
inline constexpr std::string_view ORCA_SUPPORT[] = {"enable_support"};
inline constexpr std::string_view ORCA_THRESHOLD[] = {"support_threshold_angle"};
inline constexpr std::string_view ORCA_SEQUENCE[] = {"print_sequence"};
inline constexpr std::string_view ORCA_ROD[] = {"extruder_clearance_height_to_rod"};
inline constexpr std::string_view ORCA_LID[] = {"extruder_clearance_height_to_lid"};
inline constexpr std::string_view ORCA_DIST_TO_ROD[] = {"extruder_clearance_dist_to_rod"};
inline constexpr std::string_view ORCA_RADIUS[] = {"extruder_clearance_max_radius", "extruder_clearance_radius"};
inline constexpr std::string_view ORCA_SPIRAL[] = {"spiral_mode"};
inline constexpr std::string_view ORCA_HEIGHT[] = {"printable_height"};
inline constexpr std::string_view BRIM_TYPE[] = {"brim_type"};
inline constexpr std::string_view RAFT_LAYERS[] = {"raft_layers"};

inline constexpr std::string_view PRUSA_SUPPORT[] = {"support_material"};
inline constexpr std::string_view PRUSA_THRESHOLD[] = {"support_material_threshold"};
inline constexpr std::string_view PRUSA_SEQUENCE[] = {"complete_objects"};
inline constexpr std::string_view PRUSA_ROD[] = {"extruder_clearance_height"};
inline constexpr std::string_view PRUSA_RADIUS[] = {"extruder_clearance_radius"};
inline constexpr std::string_view PRUSA_SPIRAL[] = {"spiral_vase"};
inline constexpr std::string_view PRUSA_HEIGHT[] = {"max_print_height"};
}  // namespace keys_detail

// Bambu Studio, OrcaSlicer, Creality Print and Anycubic Slicer Next: every Bambu-format project.
inline constexpr PreflightKeys ORCA_FAMILY_KEYS{
    .enable_support = keys_detail::ORCA_SUPPORT,
    .threshold = keys_detail::ORCA_THRESHOLD,
    .sequence = keys_detail::ORCA_SEQUENCE,
    .height_to_rod = keys_detail::ORCA_ROD,
    .height_to_lid = keys_detail::ORCA_LID,
    .dist_to_rod = keys_detail::ORCA_DIST_TO_ROD,
    .radius = keys_detail::ORCA_RADIUS,
    .spiral = keys_detail::ORCA_SPIRAL,
    .printable_height = keys_detail::ORCA_HEIGHT,
    .brim_type = keys_detail::BRIM_TYPE,
    .raft_layers = keys_detail::RAFT_LAYERS,
};

// PrusaSlicer projects. It has no lid height (the lid rule is off) and no nozzle-to-rod distance
// (the rod band is not widened).
inline constexpr PreflightKeys PRUSA_SLICER_KEYS{
    .enable_support = keys_detail::PRUSA_SUPPORT,
    .threshold = keys_detail::PRUSA_THRESHOLD,
    .sequence = keys_detail::PRUSA_SEQUENCE,
    .height_to_rod = keys_detail::PRUSA_ROD,
    .height_to_lid = {},
    .dist_to_rod = {},
    .radius = keys_detail::PRUSA_RADIUS,
    .spiral = keys_detail::PRUSA_SPIRAL,
    .printable_height = keys_detail::PRUSA_HEIGHT,
    .brim_type = keys_detail::BRIM_TYPE,
    .raft_layers = keys_detail::RAFT_LAYERS,
    .sequence_is_switch = true,
};

}  // namespace tolvane::analysis
