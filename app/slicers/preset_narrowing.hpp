// Narrowing a slicer's preset names to the printer in use. Each slicer family names the printer a
// process or filament preset is meant for in a suffix of the preset's name ("Bambu PLA Matte @BBL
// H2C", "Hyper PLA @Creality K2 Plus 0.4 nozzle", "0.20mm SPEED @COREONE HF0.4"), so the presets
// page can offer the printer's own presets first without reading a single preset file.
//
// Every rule keeps the names in their given order, and when it cannot tell the printer's presets
// apart (no model to look for, or nothing matches) it keeps the whole list: a list narrowed to
// nothing would leave the user without any choice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::slicers {

// "H2C" from "Bambu Lab H2C 0.4 nozzle": the first blank-separated word after "Bambu Lab ", taken
// as it is; "" when the name does not begin with "Bambu Lab ".
std::string model_token(std::string_view printer_name);

// The printer name without its nozzle tail (blanks, a number with an optional decimal part, blanks
// and the word "nozzle", optionally followed by blanks), trimmed: "Creality K2 Plus" from "Creality
// K2 Plus 0.4 nozzle".
std::string model_name(std::string_view printer_name);

// Model token rule (Bambu Studio): the names containing "@BBL {token}".
std::vector<std::string> narrow_by_model_token(std::vector<std::string> names, std::string_view printer_name);

// Model name rule (the fork vendors' presets): the names containing "@{model name}".
std::vector<std::string> narrow_by_model_name(std::vector<std::string> names, std::string_view printer_name);

// The Orca family: the model name rule; when it keeps nothing and the printer gives a model token,
// the model token rule.
std::vector<std::string> narrow_for_orca_family(std::vector<std::string> names, std::string_view printer_name);

// Printer model and variant rule (PrusaSlicer): the names containing "@{model}"; with a variant,
// of those the ones ending in "@{model} {variant}" or in "@{model}" when there are any, so the
// presets of the printer's other nozzle variants drop out.
std::vector<std::string> narrow_by_printer_model(std::vector<std::string> names, std::string_view model,
                                                 std::string_view variant);

}  // namespace tolvane::slicers
