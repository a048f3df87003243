/*
 * Stands between staged changes and an action that would drop them. ask_before_dropping_changes
 * redirects to the question with the action in the query, the question page copies it into hidden
 * fields, and the answer's post reads it back, saves or discards, and then goes on to open or
 * close. The pending action travels with the requests and is not stored in the state record.
 */
#include "web/unsaved_question.hpp"

#include <filesystem>

#include "project/project_session.hpp"
#include "stores/diagnostics_log.hpp"
#include "text/join.hpp"
#include "web/editor_frame.hpp"
#include "web/handler.hpp"
#include "web/open_project.hpp"
#include "web/page_shell.hpp"
#include "web/path_fields.hpp"
#include "web/slice_pages.hpp"
#include "web/url_encoding.hpp"

namespace tolvane::web {
namespace {

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string changes(std::size_t count) { return std::to_string(count) + " staged change" + std::string(plural_s(count)); }

// Carries out what was asked about, after the changes were saved or discarded.
void go_on(Handler& handler, project::ProjectSession& session, const std::string& then, const std::string& path,
           const std::string& note) {
  // The caller has already narrowed `then` to "open" or "close". An "open" without a path has no
  // project to open and leads to the file list.
  if (then == "close") {
    close_project(handler, session, note);
  } else if (path.empty()) {
    handler.redirect("/files", note);
  } else {
    open_project(handler, path, note);
  }
}

}  // namespace

bool ask_before_dropping_changes(Handler& handler, const std::string& then, const std::string& path) {
  // The shared pointer keeps the session alive during the check, even if the record's field is
  // replaced meanwhile.
  std::shared_ptr<project::ProjectSession> session = handler.state().session.get();
  if (!session || session->pending()->empty()) return false;
  std::string target = "/project/unsaved?then=" + urlquote(then);
  if (!path.empty()) target += "&" + path_query(path);
  handler.redirect(location_or(target, "/project/review"));
  // The redirect is already given, so the caller must not answer the request again.
  return true;
}

void get_unsaved_question(Handler& handler, project::ProjectSession& session) {
  // Anything but exactly "open", an absent value included, counts as closing, so only these two
  // words reach the form.
  const std::string then = handler.query().first("then").value_or("close") == "open" ? "open" : "close";
  const std::string path = carried_path(handler.query());
  const std::string file = session.path().filename().string();
  const std::size_t count = session.pending()->size();
  // An "open" without a path is worded as closing, as there is no file to name.
  const std::string what = then == "open" && !path.empty() ? "Opening " + file_name(path) : "Closing the project";
  const std::string after = then == "open" && !path.empty() ? "open " + file_name(path) : "close the project";
  std::string body = "<h1>Save the staged changes first?</h1>\n<p>" + esc(changes(count)) + " to " + esc(file) +
                     (count == 1 ? " is" : " are") + " not saved yet. " + esc(what) +
                     " would drop " + (count == 1 ? "it" : "them") + ".</p>\n"
                     "<form method=\"post\" action=\"/project/unsaved-answer\">\n"
                     "<input type=\"hidden\" name=\"then\" value=\"" + esc(then) + "\">\n" +
                     hidden_fields(path_fields(path)) + "\n"
                     "<button type=\"submit\" name=\"answer\" value=\"save\" class=\"primary\" id=\"btn-unsaved-save\" "
                     "autofocus>Save " + (count == 1 ? "it" : "them") + ", then " + esc(after) + "</button>\n"
                     "<button type=\"submit\" name=\"answer\" value=\"discard\" id=\"btn-unsaved-discard\">Discard " +
                     (count == 1 ? "it" : "them") + " and " + esc(after) + "</button>\n</form>\n"
                     "<p><a href=\"/project/review\" id=\"unsaved-back\">Go back to the project</a> - the changes "
                     "stay staged.</p>\n";
  handler.send_html(page("Save the staged changes first? - " + file, body, {.msg = handler.msg(), .project = file}));
}

void post_unsaved_answer(Handler& handler, project::ProjectSession& session) {
  // The hidden fields come back from the browser, so `then` is narrowed again here.
  const std::string then = handler.field("then") == "open" ? "open" : "close";
  const std::string path = carried_path(handler.form());
  const std::string answer = handler.field("answer");
  if (answer == "save") {
    // Saving comes before go_on, which may take the session out of the record. If save throws,
    // go_on is not reached and the project stays open.
    std::vector<std::string> lines = session.save();
    stores::diagnostics::log("Saved " + session.path().filename().string() + " before " +
                             (then == "open" ? "opening another project" : "closing it"));
    go_on(handler, session, then, path, text::join(lines, " "));
    return;
  }
  if (answer == "discard") {
    // The argument is evaluated before go_on starts, so the changes are discarded first, and the
    // size of what discard_all returns gives the count in the note.
    go_on(handler, session, then, path, changes(session.discard_all().size()) + " discarded.");
    return;
  }
  // A missing or unknown answer ends here and drops nothing.
  handler.redirect("/project/review", "Nothing was dropped - the changes are still staged.");
}

void close_project(Handler& handler, project::ProjectSession& session, const std::string& note) {
  // The path is read before the resets below: once the record lets go of the session, the
  // reference is good only while a caller still holds a pointer to it.
  const bool cancelled = cancel_running_slice(handler, " on " + session.path().filename().string() + " (project closed)");
  handler.state().slice_job.reset();
  handler.state().session.reset();
  // With a note "Saved." and a cancelled slice the message is "Saved. Project closed. The running
  // slice was cancelled."
  handler.redirect("/", (note.empty() ? "" : note + " ") + "Project closed." +
                            (cancelled ? " The running slice was cancelled." : ""));
}

}  // namespace tolvane::web
