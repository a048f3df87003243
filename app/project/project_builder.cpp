/*
 * Compares only the last extension, lowered first, with the accepted list: "Part.STL" matches and
 * "part.stl.bak" does not.
 */
#include "project/project_builder.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace tolvane::project {

bool is_model_file_name(const std::filesystem::path& path) {
  const std::string suffix = text::ascii_lower(path.extension().string());
  return std::find(std::begin(MODEL_SUFFIXES), std::end(MODEL_SUFFIXES), suffix) != std::end(MODEL_SUFFIXES);
}

}  // namespace tolvane::project
