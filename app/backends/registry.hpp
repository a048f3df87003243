// The registry of slicer backends: one instance per supported slicer, built once on first use and
// shared, read-only, by every request for the rest of the run. Which backend serves a request is
// decided afresh from the configuration on every request, so a change of slicer on the Settings
// page takes effect with the next one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backends/slicer_backend.hpp"
#include "stores/config_store.hpp"

namespace tolvane::backends {

// The backend for a slicer id. Throws BackendError naming every supported slicer when there is
// none (only a hand-edited configuration file can bring an unknown id here).
const SlicerBackend& get_backend(std::string_view slicer_id);

// The ids that have a backend, sorted: anycubic, bambu, creality, orca, prusa.
std::vector<std::string> supported_ids();

// The backend of the configured slicer; Bambu Studio's when "slicer" is empty, missing or not a
// text. Throws BackendError.
const SlicerBackend& backend_for(const stores::Config& config);

// The configured slicer's name for pages and messages ("Bambu Studio" when none is configured), or
// "your slicer" for an id Tolvane does not know.
std::string slicer_display_name(const stores::Config& config);

// Whether `exe` is a program of that slicer: its file name is one of the backend's program names
// (see slicers/slicer_programs.hpp for how names compare); any name when the backend lists none; false for
// an id without a backend. Tells whether a program path typed earlier belongs to the slicer being
// switched away from.
bool is_program_of(std::string_view exe, std::string_view slicer_id);

}  // namespace tolvane::backends
