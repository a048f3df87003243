/*
 * Builds the home, open-a-project and diagnostics pages, and gathers the file lists that the first
 * two show. The lists come from the configuration: the recent paths it names, and the project
 * files lying in its projects folder. Both turn a file into a path and a label, leave out what
 * cannot be read, and are drawn by the same list of buttons that post the path to /open. The
 * render functions read no files themselves; they get lists, log text and switches ready made.
 */
#include "web/home_pages.hpp"

#include <algorithm>
#include <chrono>

#include "platform/local_time.hpp"
#include "text/utf8.hpp"
#include "version.hpp"
#include "web/page_shell.hpp"
#include "web/path_fields.hpp"
#include "web/support_dialog.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;

// Nothing for a missing file, a folder or a failed read. The error_code overloads report instead
// of throwing, so one bad path drops its own entry and not the whole page.
std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  fs::file_time_type when = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return when;
}

// The file clock may count from another epoch and in finer steps than the system clock, so the
// time is converted and then cast to the type the formatter takes.
std::string local_minute(fs::file_time_type when) {
  auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(when));
  return platform::format_local_time("%Y-%m-%d %H:%M", system);
}

// The file's name, marked when it is a sliced file (opened read-only) rather than a project.
std::string file_name(const std::string& path) {
  // Only the label changes: "Vase.GCODE.3mf" is matched in lower case but shown as "Vase.GCODE.3mf
  // (sliced)".
  std::string name = fs::path(path).filename().string();
  return text::ascii_lower(name).ends_with(".gcode.3mf") ? name + " (sliced)" : name;
}

std::string open_buttons(const std::vector<FileEntry>& entries) {
  std::string list = "<ul class=\"plain-list\">\n";
  for (const auto& [path, line] : entries) list += "<li>" + button_form("/open", line, path_fields(path)) + "</li>\n";
  return list + "</ul>\n";
}

}  // namespace

// Keeps the order of the configuration's list. A missing or malformed list gives no entries, and a
// path whose file is gone is passed over here but stays in the configuration.
std::vector<FileEntry> recent_entries(const stores::Config& config) {
  std::vector<FileEntry> entries;
  auto recent = config.find("recent");
  if (recent == config.end() || !recent->is_array()) return entries;
  for (const auto& item : *recent) {
    if (!item.is_string()) continue;
    std::string path = item.get<std::string>();
    if (std::optional<fs::file_time_type> when = modified(path))
      entries.emplace_back(path, file_name(path) + " - last saved " + local_minute(*when));
  }
  return entries;
}

std::vector<FileEntry> folder_entries(const stores::Config& config) {
  auto folder = config.find("projects_dir");
  if (folder == config.end() || !folder->is_string() || folder->get<std::string>().empty()) return {};
  std::vector<std::pair<fs::file_time_type, FileEntry>> found;
  std::error_code error;
  // If the folder is missing or cannot be opened, the error overload yields an end iterator and
  // the loop does not run. Subfolders are not searched.
  for (const auto& entry : fs::directory_iterator(folder->get<std::string>(), error)) {
    std::string name = entry.path().filename().string();
    std::string lower = text::ascii_lower(name);
    // A backup also ends in ".3mf", hence the second test: "Vase.3MF" is listed,
    // "vase.pre-edit-backup.3mf" is not.
    if (!lower.ends_with(".3mf") || lower.ends_with(".pre-edit-backup.3mf")) continue;
    if (std::optional<fs::file_time_type> when = modified(entry.path()))
      found.push_back({*when, {entry.path().string(), file_name(entry.path().string()) + " - saved " + local_minute(*when)}});
  }
  // Newest first. The full file time is compared because the label stops at the minute, so saves
  // at 14:05:10 and 14:05:40 still sort correctly; equal times keep the order the folder gave.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<FileEntry> entries;
  for (auto& [when, entry] : found) entries.push_back(std::move(entry));
  return entries;
}

std::string render_home(const stores::Config&, const std::vector<FileEntry>& recents,
                        const std::optional<std::string>& msg, const std::string& slicer_name, bool coffee,
                        bool printer, bool control) {
  std::string body =
      "<div class=\"hero\">\n<h1>Tolvane</h1>\n"
      "<p>Your accessible slicer. Print jobs are created, edited and sliced right here; the slicer's own window is "
      "only needed for the final send to the printer.</p>\n"
      "<p>Active slicer: <strong>" +
      esc(slicer_name) +
      "</strong> - changeable any time under <a href=\"/setup\">Settings</a>.</p>\n"
      "<h2>Start</h2>\n<div class=\"actions\">\n"
      "<a class=\"button primary\" href=\"/start\">Start a new print job</a>\n"
      "<a class=\"button\" href=\"/files\">Open a project file</a>\n</div>\n</div>\n";
  // The flag picks one of two places for the support request: the dialog here, or, when it is off,
  // the button at the end of the cards.
  if (coffee) body += coffee_dialog();
  if (!recents.empty()) body += "<h2>Recent projects</h2>\n" + open_buttons(recents);
  body += "<h2>More</h2>\n<ul class=\"link-cards\">\n";
  // The title alone is the link, the sentence its description: read as one run of words, the two
  // ran together into one long link name. The whole card still takes a click.
  auto card = [&](std::string_view href, std::string_view title, std::string_view text) {
    // The id links the card to its description and must be unique on the page, so it is made from
    // the address: "/printer/control" gives "card-printer-control".
    std::string id = "card" + std::string(href);
    std::replace(id.begin(), id.end(), '/', '-');
    // Title and text enter the markup as they stand, so pass only fixed text written for HTML.
    body += "<li class=\"card\"><a href=\"" + std::string(href) + "\" aria-describedby=\"" + id + "\"><strong>" +
            std::string(title) + "</strong></a>\n<p id=\"" + id + "\">" + std::string(text) + "</p></li>\n";
  };
  // The two printer cards have separate switches, so either can appear without the other.
  if (printer)
    card("/printer", "Printer status",
         "What your printer is doing right now - progress and time left of a running print, read again every half "
         "minute.");
  if (control)
    card("/printer/control", "Control the printer",
         "Preheat, load and unload filament, move and home, calibrate, pause or stop a print, and the files on its "
         "USB drive - from here, nothing on its touchscreen.");
  card("/tour", "Help and tour", "How Tolvane works and how to move around it - read it any time.");
  card("/setup", "Settings", "Change your slicer, projects folder or slicer path at any time.");
  card("/welcome", "Setup wizard", "Step by step for a printer: the slicer, the printer's connection and a first project.");
  card("/diagnostics", "Diagnostics", "What Tolvane has been doing, for when something seems off.");
  card("/limits", "What Tolvane cannot edit", "Honest limits and their workarounds.");
  if (!coffee) body += "<li>" + button_form("/coffee/open", "Support Tolvane - buy me a coffee, opens your browser") + "</li>\n";
  body += "</ul>\n";
  return page("Home", body, {.msg = msg, .current = "/"});
}

std::string render_files(const std::string& projects_dir, const std::vector<FileEntry>& files,
                         const std::optional<std::string>& msg) {
  std::string body = "<h1>Open a project</h1>\n<h2>Projects in " + esc(projects_dir) + "</h2>\n";
  // The form for a typed path follows in both cases, so a file can be opened even when the folder
  // holds none. It posts to the same /open address as the buttons.
  body += files.empty() ? "<p>No project files found in the projects folder yet.</p>\n" : open_buttons(files);
  body +=
      "<h2>Open from somewhere else</h2>\n"
      "<form method=\"post\" action=\"/open\">\n"
      "<div class=\"setting-row\"><label for=\"path\">Full path to a project 3MF file</label>\n"
      "<input type=\"text\" id=\"path\" name=\"path\" size=\"70\" required></div>\n"
      "<button type=\"submit\">Open this file</button>\n</form>\n"
      "<p><a href=\"/\">Back to home</a></p>\n";
  return page("Open a project", body, {.msg = msg, .current = "/files"});
}

std::string render_diagnostics(const std::string& entries_text, const fs::path& log_path,
                               const std::optional<std::string>& msg) {
  std::string body =
      "<h1>Diagnostics</h1>\n"
      "<p>A dated record of what Tolvane has done: projects opened, saves, printer switches, and any problems - "
      "including the technical details of unexpected errors, ready to paste into a bug report. Newest entries are at "
      "the bottom.</p>\n"
      "<p>The log lives at: " +
      esc(log_path.string()) + "</p>\n<p>Tolvane version " + esc(VERSION) +
      ".</p>\n"
      "<h2 id=\"tab-heading\" tabindex=\"-1\">Recent entries</h2>\n";
  // Stripping only decides whether the log counts as empty; the entries themselves are shown with
  // their white space intact. They go through esc because logged text can come from outside, such
  // as a request's Origin header.
  if (text::strip_whitespace(entries_text).empty())
    body += "<p>The log is empty - nothing noteworthy has happened yet.</p>\n";
  else
    body += "<pre class=\"diagnostics-log\">" + esc(entries_text) + "</pre>\n";
  body += button_form("/diagnostics/clear", "Empty the log", {}, "",
                       "Emptying removes all entries; do this after a problem has been reported and fixed.",
                       "btn-clear-log");
  body += "\n<p><a href=\"/\">Home</a></p>\n";
  return page("Diagnostics", body, {.msg = msg, .current = "/diagnostics"});
}

}  // namespace tolvane::web
