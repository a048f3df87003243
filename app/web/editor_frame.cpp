/*
 * Builds the frame around every editor tab as HTML text: heading, summary, tab links, warnings,
 * the tab's own content and the bottom bar. editor_page puts the pieces together in reading order;
 * the others each return one fragment, which is empty when there is nothing to say. They read the
 * session and change nothing in it themselves. The forms and links lead to the project routes and
 * carry the current tab as return_to, so that the user comes back to it.
 */
#include "web/editor_frame.hpp"

#include "project/project_session.hpp"
#include "web/page_shell.hpp"

namespace tolvane::web {

// The name returned is the table's own, not a part of id, so id may be a temporary. An unknown id
// gives nothing, and the caller picks the title.
std::optional<std::string_view> editor_tab_name(std::string_view id) {
  for (const EditorTab& tab : EDITOR_TABS)
    if (tab.id == id) return tab.name;
  return std::nullopt;
}

// Zero takes the plural as well: "0 changes", "1 change", "2 changes".
std::string_view plural_s(std::size_t n) { return n == 1 ? "" : "s"; }

std::string slicer_name_of(const project::ProjectSession& session) {
  std::string name = session.slicer_name();
  return name.empty() ? "the slicer" : name;
}

std::string tab_nav(std::string_view active) {
  std::string nav = "<nav aria-label=\"Project sections\"><ul class=\"tabs\">\n";
  for (const EditorTab& tab : EDITOR_TABS) {
    // The fragment matches the id of the h2 in editor_page, whose tabindex of -1 lets it take
    // focus; following a tab link therefore lands on the heading instead of at the top of the
    // page. Change both together.
    nav += "<li><a href=\"/project/" + std::string(tab.id) + "#tab-heading\"";
    if (tab.id == active) nav += " aria-current=\"page\"";
    nav += ">" + esc(tab.name) + "</a></li>\n";
  }
  return nav + "</ul></nav>\n";
}

std::string bottom_bar(const project::ProjectSession& session, std::string_view return_to) {
  // One count drives both the label and the button: at 0 the label says "none waiting" and saving
  // is disabled, at 3 it says "3 waiting" and saving is possible.
  const std::size_t waiting = session.pending()->size();
  std::string bar = "<div class=\"bottom-bar\">\n<a class=\"button\" id=\"nav-review\" href=\"/project/review\">";
  // A comma rather than brackets, which a screen reader reads out as "left paren".
  bar += waiting == 0 ? std::string("Review changes, none waiting")
                      : "Review changes, " + std::to_string(waiting) + " waiting";
  bar += "</a>\n<form method=\"post\" action=\"/project/save\" class=\"inline-form\">"
         "<input type=\"hidden\" name=\"return_to\" value=\"" +
         esc(return_to) + "\"><button type=\"submit\" class=\"primary\" id=\"btn-save-all\"" +
         (waiting == 0 ? " disabled" : "") +
         ">Save all changes</button></form>\n"
         "<a class=\"button\" id=\"nav-send\" href=\"/project/send\">Slice and send</a>\n" +
         button_form("/project/close", "Close project", {}, "", std::nullopt, "btn-close-project") + "\n</div>\n";
  return bar;
}

std::string stale_html(const project::ProjectSession& session, std::string_view active_tab) {
  if (!session.is_stale()) return "";
  const std::size_t waiting = session.pending()->size();
  // Collected as plain text and escaped once as a whole below, so the slicer's name must not be
  // escaped here or it would be escaped twice.
  std::string text = "Warning: the project file was changed outside Tolvane - probably saved from " +
                     slicer_name_of(session) +
                     ". The values shown here are the older version, and saving is paused so the newer file cannot "
                     "be overwritten by accident.";
  if (waiting > 0)
    text += " Reloading discards your " + std::to_string(waiting) + " staged change" + std::string(plural_s(waiting)) +
            ", which describe the older version.";
  return "<div class=\"unsaved-note\"><p>" + esc(text) + "</p>\n" +
         button_form("/project/reload", "Reload the file from disk",
                      {{"return_to", "/project/" + std::string(active_tab)}}, "", std::nullopt, "btn-reload") +
         "</div>\n";
}

std::string structure_html(const project::ProjectSession& session) {
  std::string html;
  for (const std::string& note : session.structure_notes()) html += "<p class=\"unsaved-note\">" + esc(note) + "</p>\n";
  return html;
}

std::string advice_html(const project::ProjectSession& session, std::string_view active_tab) {
  std::string html;
  for (const std::string& line : session.advice()) html += "<p class=\"unsaved-note\">" + esc(line) + "</p>\n";
  // The link appears only while the infill settings conflict, and names the current tab so that
  // the question page can lead back to it.
  if (session.infill_conflict())
    html += "<p><a class=\"button\" href=\"/project/infill-question?return_to=/project/" + urlquote(active_tab) +
            "\">Answer the slicer's question about this</a></p>\n";
  return html;
}

std::string editor_page(const project::ProjectSession& session, std::string_view active_tab, std::string_view inner,
                         const std::optional<std::string>& msg, bool wide, const std::vector<std::string>& scripts) {
  // A page whose id is not in EDITOR_TABS gets the title "Review changes", and tab_nav then marks
  // no tab as current.
  const std::string tab_name(editor_tab_name(active_tab).value_or("Review changes"));
  const std::string file = session.path().filename().string();
  std::string body = "<h1>Editing " + esc(file) + " - " + esc(tab_name) + "</h1>\n<ul class=\"summary\">\n";
  for (const std::string& line : session.summary()) body += "<li>" + esc(line) + "</li>\n";
  body += "</ul>\n";
  const std::size_t waiting = session.pending()->size();
  if (waiting > 0)
    body += "<p class=\"unsaved-note\">" + std::to_string(waiting) + " change" + std::string(plural_s(waiting)) +
            " staged and not saved yet - use Review changes below.</p>\n";
  body += tab_nav(active_tab);
  body += "<section class=\"tab-content\" aria-labelledby=\"tab-heading\">\n"
          "<h2 id=\"tab-heading\" tabindex=\"-1\">" +
          esc(tab_name) + "</h2>\n<p class=\"tab-help\"><a href=\"/tour#tab-" + urlquote(active_tab) + "\">What the " +
          esc(tab_name) + " tab is for</a></p>\n";
  // The warnings stand before the content, so a reader going through the page from the top, as
  // with a screen reader, meets them before the values they concern.
  body += stale_html(session, active_tab);
  body += structure_html(session);
  body += advice_html(session, active_tab);
  // Inserted without escaping: the caller must pass finished HTML in which project texts are
  // already escaped.
  body += inner;
  body += "\n</section>\n";
  body += bottom_bar(session, "/project/" + std::string(active_tab));
  return page(tab_name + " - " + file, body, {.msg = msg, .project = file, .wide = wide, .scripts = scripts});
}

}  // namespace tolvane::web
