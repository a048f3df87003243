/*
 * Locates fixtures in the source tree and runs outside programs for the tests, with their output
 * captured and a time limit set.
 */
#include "support/helper_programs.hpp"

namespace tolvane::testing {

std::filesystem::path fixture_path(const std::string& relative) {
  // `relative` must not start with a slash: joining an absolute path drops the folders before it.
  return std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

platform::ProcessResult run_program(std::vector<std::string> arguments, const std::filesystem::path& folder) {
  platform::ProcessOptions options;
  options.arguments = std::move(arguments);
  options.working_folder = folder;
  options.output = platform::ProcessOptions::Output::capture;
  options.time_limit = std::chrono::minutes(2);
  // The outside checks' reports are read whole.
  options.capture_limit = 256 * 1024 * 1024;
  return platform::run_process(options);
}

}  // namespace tolvane::testing
