// Running the outside programs the tests check against (Python's zipfile, Info-ZIP, the fixture
// generators) and finding the fixture scripts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tolvane::testing {

// A file under tests/fixtures of the source tree.
std::filesystem::path fixture_path(const std::string& relative);

// Runs a program to its end (two minutes at most) and returns its exit code and output, standard
// output and error together.
platform::ProcessResult run_program(std::vector<std::string> arguments, const std::filesystem::path& folder = {});

}  // namespace tolvane::testing
