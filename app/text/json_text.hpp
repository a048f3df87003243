// A JSON value as the text it stands for in a project or a report: a string as it is, null as
// nothing, any other value in JSON's own spelling (numbers as the file wrote them, never in the
// locale's form).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::text {

std::string json_as_text(const nlohmann::ordered_json& value);
std::string json_as_text(const nlohmann::json& value);

}  // namespace tolvane::text
