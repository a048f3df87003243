// A file path carried through a page and back. Pages and forms are UTF-8 text, so a path whose
// name is not UTF-8 (a file from an old archive or another computer) would come back with U+FFFD
// in place of its bytes and name no file at all. Such a path travels with a second field that
// holds its real bytes percent-encoded; the readable "path" field stays for people and for forms
// where a path is typed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tolvane::web {

class FormData;

// The hidden fields that carry `path` in a form: "path", and "path_bytes" when it is not UTF-8.
std::vector<std::pair<std::string, std::string>> path_fields(const std::string& path);

// The same fields as a query string ("path=...", then "&path_bytes=..." when needed).
std::string path_query(const std::string& path);

// The path a form or query carried, by its real bytes (a typed one without white space around it);
// empty when it carried none.
std::string carried_path(const FormData& form);

}  // namespace tolvane::web
