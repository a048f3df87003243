#include "support/project_fixtures.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::testing {
namespace {

// Made on first use and never removed before exit: tests in any order may use it.
TempFolder& generated_folder() {
  static TempFolder* folder = [] {
    auto* made = new TempFolder();
    auto run = run_program({"python3", fixture_path("projects/make_projects.py").string(), made->path().string()});
    if (run.exit_code != 0) ADD_FAILURE() << "make_projects.py failed: " << run.output;
    return made;
  }();
  return *folder;
}

// The small model saved as a project by Debian's prusa-slicer with `extra` options; nothing when
// the program is not installed.
std::optional<std::filesystem::path> prusa_save(const std::string& name, const std::vector<std::string>& extra) {
  if (!std::filesystem::exists("/usr/bin/prusa-slicer")) return std::nullopt;
  std::filesystem::path target = generated_folder().path() / name;
  std::vector<std::string> arguments{"/usr/bin/prusa-slicer", "--export-3mf", "--output", target.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(fixture_path("models/tetrahedron.stl").string());
  auto run = run_program(arguments, generated_folder().path());
  if (run.exit_code != 0 || !std::filesystem::exists(target)) {
    ADD_FAILURE() << "prusa-slicer could not save a project: " << run.output;
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::filesystem::path project_fixture(const std::string& name) {
  std::filesystem::path path = generated_folder().path() / name;
  EXPECT_TRUE(std::filesystem::exists(path)) << "no generated fixture " << name;
  return path;
}

std::optional<std::filesystem::path> prusa_saved_project() {
  static const std::optional<std::filesystem::path> saved = prusa_save("prusa_saved.3mf", {});
  return saved;
}

std::optional<std::filesystem::path> prusa_two_instance_project() {
  static const std::optional<std::filesystem::path> saved =
      prusa_save("prusa_two_instances.3mf", {"--duplicate", "2"});
  return saved;
}

}  // namespace tolvane::testing
