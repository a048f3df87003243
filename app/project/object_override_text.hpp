// Writing one per-object setting override (or an object's extruder) into the model settings text,
// as the slicer itself lays the object blocks out. Everything outside the changed element stays
// byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::project {

// The model settings text with `key` of object `objectid` set to `value`, or removed when `value`
// is nothing. An object without a block gets a minimal block before the first plate; throws
// ProjectError when the text has no plate to put it before.
std::string write_object_override(std::string_view ms_xml, std::string_view objectid, std::string_view key,
                                  const std::optional<std::string>& value);

}  // namespace tolvane::project
