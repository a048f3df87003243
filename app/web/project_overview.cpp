/*
 * Turns the session's summary, structure notes and full path into one markup string and hands it
 * to page() for the shared frame. The session is only read, and its texts go through esc() because
 * page() inserts the body as it stands.
 */
#include "web/project_overview.hpp"

#include "project/project_session.hpp"
#include "web/page_shell.hpp"

namespace tolvane::web {

std::string render_project_overview(const project::ProjectSession& session, const std::optional<std::string>& msg) {
  const std::string file = session.path().filename().string();
  std::string body = "<h1>" + esc(file) + "</h1>\n<ul class=\"summary\">\n";
  for (const std::string& line : session.summary()) body += "<li>" + esc(line) + "</li>\n";
  body += "</ul>\n";
  std::vector<std::string> notes = session.structure_notes();
  // Without notes the heading is left out too, so no empty section appears.
  if (!notes.empty()) {
    body += "<h2>Notes on this project</h2>\n<ul class=\"warnings\">\n";
    for (const std::string& note : notes) body += "<li>" + esc(note) + "</li>\n";
    body += "</ul>\n";
  }
  body += "<p>Full path: " + esc(session.path().string()) + "</p>\n";
  body += button_form("/project/close", "Close project", {}, "", std::nullopt, "btn-close-project");
  return page(file, body, {.msg = msg, .project = file});
}

}  // namespace tolvane::web
