// The open project's overview: its summary and load-time notes, and closing it. Every editor
// address shows it until the editor's own tabs take their places.
#pragma once

#include <optional>
#include <string>

namespace tolvane::project {
class ProjectSession;
}

namespace tolvane::web {

std::string render_project_overview(const project::ProjectSession& session, const std::optional<std::string>& msg);

}  // namespace tolvane::web
