// The generated project fixtures: tests/fixtures/projects/make_projects.py run once per test
// program into a folder that lives until the program ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::testing {

// The path of a generated fixture project ("two_objects.3mf"). Fails the calling test when the
// generator fails.
std::filesystem::path project_fixture(const std::string& name);

// A project saved by Debian's prusa-slicer from a small model, made once; nothing when the program
// is not installed.
std::optional<std::filesystem::path> prusa_saved_project();
// The same model saved with `--duplicate 2`: one mesh object and, for its second instance, an
// object whose only content is a component naming it; nothing when the program is not installed.
std::optional<std::filesystem::path> prusa_two_instance_project();

}  // namespace tolvane::testing
