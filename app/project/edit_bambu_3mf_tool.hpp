// The archive engine's command-line tool: inspect and edit a Bambu Studio project 3MF as text,
// one fact per line. Errors go to standard error as "error: ..." with exit status 1; a mistake in
// the command line itself gets the usage and exit status 2.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tolvane::project {

// Runs the tool on `arguments` (without the program name); returns the exit status.
int edit_bambu_3mf_main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace tolvane::project
