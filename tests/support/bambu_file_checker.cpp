/*
 * Judges a project file with three outside programs and gathers what they say into one test
 * failure. bambu_file_problems runs the Python checker alone; expect_whole_bambu_file adds the
 * unzip test and xmllint, and goes through all three even when one has already found something.
 * Each program is started through run, which turns a failed start into a result, so a missing
 * program shows up as a problem in the report and not as an exception.
 */
#include "support/bambu_file_checker.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::testing {
namespace {

const std::filesystem::path TESTS_FOLDER = std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests";

// Copies each XML entry of the archive to FOLDER/<index>.xml and prints "<index>.xml<TAB><entry>"
// for each. It asks the checker what counts as XML, so both look at the same entries; an entry
// that cannot be read is left to the checker, which names it.
constexpr const char* EXTRACT_XML = R"(import os, sys, zipfile
sys.path.insert(0, sys.argv[1])
from check_bambu_3mf import is_xml
with zipfile.ZipFile(sys.argv[2]) as archive:
    for index, info in enumerate(archive.infolist()):
        try:
            data = archive.read(info)
        except Exception:
            continue
        if is_xml(info.filename, data):
            with open(os.path.join(sys.argv[3], "%d.xml" % index), "wb") as f:
                f.write(data)
            print("%d.xml\t%s" % (index, info.filename))
)";

// Empty lines are dropped, and a last line without a line break still counts: "a\n\nb" gives a and
// b.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Runs a program; a program that cannot be started is an exit code of -1 with the reason.
platform::ProcessResult run(std::vector<std::string> arguments) {
  try {
    return run_program(std::move(arguments));
  } catch (const platform::ProcessStartError& error) {
    platform::ProcessResult result;
    result.output = error.what();
    return result;
  }
}

std::vector<std::string> xmllint_problems(const std::filesystem::path& file) {
  TempFolder folder;
  // After -c the three paths arrive as sys.argv[1] to sys.argv[3]: where to import the checker
  // from, the archive, and the folder to fill. -B keeps Python from leaving compiled files of the
  // imported checker in the source tree.
  auto extracted = run({"python3", "-B", "-c", EXTRACT_XML, TESTS_FOLDER.string(), file.string(), folder.path().string()});
  if (extracted.exit_code != 0) return {"the XML entries could not be taken out for xmllint: " + extracted.output};
  std::vector<std::string> problems;
  for (const std::string& line : lines_of(extracted.output)) {
    std::size_t tab = line.find('\t');
    // Standard error comes mixed in with the list, so a line without a tab is not taken for an
    // entry.
    if (tab == std::string::npos) continue;
    auto linted = run({"xmllint", "--noout", (folder.path() / line.substr(0, tab)).string()});
    if (linted.exit_code != 0) problems.push_back("xmllint on " + line.substr(tab + 1) + ": " + linted.output);
  }
  return problems;
}

}  // namespace

std::vector<std::string> bambu_file_problems(const std::filesystem::path& file) {
  auto checked = run({"python3", (TESTS_FOLDER / "check_bambu_3mf.py").string(), file.string()});
  std::vector<std::string> lines = lines_of(checked.output);
  bool crashed = checked.output.find("Traceback (most recent call last)") != std::string::npos;
  // Exit code 1 is the checker's way to report problems, but Python also ends with 1 on an
  // uncaught exception. It therefore counts as a verdict just when there are lines and no
  // traceback among them; other endings become the single line below.
  if (checked.exit_code == 0 || (checked.exit_code == 1 && !lines.empty() && !crashed)) return lines;
  return {"check_bambu_3mf.py could not check " + file.string() + " (exit code " + std::to_string(checked.exit_code) +
          "): " + checked.output};
}

void expect_whole_bambu_file(const std::filesystem::path& file, std::source_location where) {
  std::vector<std::string> problems;
  for (const std::string& line : bambu_file_problems(file)) problems.push_back("check_bambu_3mf.py: " + line);
  auto tested = run({"unzip", "-tqq", file.string()});
  if (tested.exit_code != 0) problems.push_back("unzip -t: " + tested.output);
  for (const std::string& line : xmllint_problems(file)) problems.push_back(line);
  if (problems.empty()) return;
  std::string message = file.string() + " is not whole:";
  for (const std::string& problem : problems) message += "\n  " + problem;
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
}

}  // namespace tolvane::testing
