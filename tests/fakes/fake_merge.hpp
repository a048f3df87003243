// The fake engine's merge of model files into a donor project, as the Bambu Studio engine does it
// when called with "--allow-newer-file --arrange 1 --export-3mf OUT DONOR MODEL...".
//
// The output keeps the donor's entries byte for byte and in order, changing only the main model,
// the model settings and the model's relationship list (created when the donor has none), and adds
// one object per model file laid out as the slicer saves one: its mesh in a sub-file of its own, a
// placed object naming that mesh by component, a build item off the first plate's centre with the
// mesh resting on z = 0, a model settings block named after the model file with one part, a
// membership record in the first plate, an assemble_item when the donor has an assemble block, and
// a relationship. The donor's ids stay; new ids come after the highest object id of every model
// entry, and new UUIDs are unique in the file.
#pragma once

#include <string>
#include <vector>

namespace tolvane::fakes {

// Plays the merge for `arguments` (the program's own, without its name) in the working folder,
// acting out `scenario`:
//   good              the merged project and a result saying it went well (also for any scenario
//                     this list does not name)
//   merge_error       a result saying the engine refused (-66, "Failed to load the model file."),
//                     no project, exit code 1
//   no_result         nothing at all
//   not_json          a result file that is not JSON
//   merge_no_project  a good result but no project
//   merge_no_object   a good result and the donor's entries only, nothing added
//   long_run          sleeps for a minute
// A model file that is neither ASCII nor binary STL (the fake reads no STEP or OBJ) is refused as
// merge_error is; a donor that is not a readable project gets -66 and "Failed to load the project
// file.". Returns the exit code.
int play_bambu_merge(const std::string& scenario, const std::vector<std::string>& arguments);

}  // namespace tolvane::fakes
