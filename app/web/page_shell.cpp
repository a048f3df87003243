/*
 * Builds the HTML shared by the pages as plain strings. page() wraps a finished body in the
 * banner, navigation, status region and scripts, while hidden_fields() and button_form() produce
 * fragments a caller can place in that body. Text and attribute values pass through esc() on the
 * way in, but the body and the extra head markup are inserted as they are, so whoever builds those
 * must have escaped them already.
 */
#include "web/page_shell.hpp"

#include "text/utf8.hpp"

namespace tolvane::web {

// Replaces the five characters special to HTML in one pass, so the result fits both element text
// and quoted attributes: "a<b&c" becomes "a&lt;b&amp;c". Apply it once only; a second pass would
// turn "&lt;" into "&amp;lt;".
std::string esc(std::string_view raw) {
  std::string readable;
  std::string_view text = raw;
  // `text` is only a view, so the repaired copy is kept in `readable`, which must outlive the loop
  // below.
  if (!text::is_valid_utf8(raw)) text = readable = text::readable_text(raw);
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#x27;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string page(std::string_view title, std::string_view body, const PageOptions& options) {
  // Escaped once here because the same string goes into both the data-msg attribute and the
  // element's text.
  std::string msg = esc(options.msg.value_or(""));
  std::string html;
  html.reserve(body.size() + 2048);
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
  html += esc(title);
  html += " - Tolvane</title>\n<link rel=\"stylesheet\" href=\"/static/style.css\">\n";
  html += options.head;
  html += "</head>\n<body>\n<header class=\"banner\">\n"
          "<a href=\"/\" class=\"app-name\"><span class=\"app-mark\" aria-hidden=\"true\"></span>Tolvane</a>\n";
  if (options.project) {
    html += "<span class=\"project-note\">Editing: ";
    html += esc(*options.project);
    html += "</span>\n";
  }
  html += "<nav aria-label=\"Tolvane\"><ul>\n";
  static constexpr std::pair<std::string_view, std::string_view> links[] = {
      {"/", "Home"}, {"/files", "Open a project"}, {"/setup", "Settings"}, {"/tour", "Help and tour"},
      {"/diagnostics", "Diagnostics"}};
  for (const auto& [address, label] : links) {
    html += "<li><a href=\"";
    html += address;
    // The comparison is exact, so a page whose address is not in the list, such as
    // "/project/quality", marks no link as current.
    html += address == options.current ? "\" aria-current=\"page\">" : "\">";
    html += label;
    html += "</a></li>\n";
  }
  html += "</ul></nav>\n</header>\n";
  // Without a message the region is hidden: a screen reader would read an empty one as its role
  // alone. Only a message fills it, and a page with one shows it.
  html += "<div role=\"status\" class=\"status\" id=\"status\" tabindex=\"-1\" data-msg=\"";
  html += msg;
  html += msg.empty() ? "\" hidden>" : "\">";
  html += msg;
  html += "</div>\n";
  html += options.wide ? "<main class=\"wide\">\n" : "<main>\n";
  html += body;
  html += "\n</main>\n<script src=\"/static/app.js\"></script>\n";
  for (const std::string& script : options.scripts) {
    html += "<script src=\"/static/";
    // Quoted for the URL first and then escaped for the attribute; the other order would
    // percent-encode the entities themselves.
    html += esc(urlquote(script));
    html += "\"></script>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

std::string hidden_fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string html;
  for (const auto& [name, value] : fields) {
    html += "<input type=\"hidden\" name=\"";
    html += esc(name);
    html += "\" value=\"";
    html += esc(value);
    html += "\">";
  }
  return html;
}

// Makes a one-button form that posts the hidden fields to `action`. The note and the button are
// linked only when both a note and an id are given: id "quit" puts "quit-note" on the paragraph
// and in the button's aria-describedby. Without an id the note is still shown, but unlinked. The
// id must be unique on the page for the link to find its own note.
std::string button_form(std::string_view action, std::string_view label,
                         const std::vector<std::pair<std::string, std::string>>& hidden, std::string_view cls,
                         std::optional<std::string_view> confirm_note, std::string_view id) {
  std::string html = "<form method=\"post\" action=\"";
  html += esc(action);
  html += "\" class=\"inline-form\">";
  html += hidden_fields(hidden);
  // The note is joined to the button, so it is heard when the button takes the focus.
  std::string note_id = id.empty() ? "" : std::string(id) + "-note";
  if (confirm_note) {
    html += "<p class=\"hint\"";
    if (!note_id.empty()) html += " id=\"" + esc(note_id) + "\"";
    html += ">";
    html += esc(*confirm_note);
    html += "</p>";
  }
  html += "<button type=\"submit\"";
  if (!id.empty()) {
    html += " id=\"";
    html += esc(id);
    html += "\"";
    if (confirm_note) html += " aria-describedby=\"" + esc(note_id) + "\"";
  }
  if (!cls.empty()) {
    html += " class=\"";
    html += esc(cls);
    html += "\"";
  }
  html += ">";
  html += esc(label);
  html += "</button></form>";
  return html;
}

}  // namespace tolvane::web
