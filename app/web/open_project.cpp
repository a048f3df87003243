/*
 * Swaps the open project for another one and sends the browser to the editor. The file is read
 * into a new session first; only then is the running slice cancelled, the shared state pointed at
 * the new session and the config updated with the path and the names found in the project's
 * settings. The log line and the message come last, built from that same session.
 */
#include "web/open_project.hpp"

#include <filesystem>

#include "backends/registry.hpp"
#include "project/project_session.hpp"
#include "stores/diagnostics_log.hpp"
#include "text/join.hpp"
#include "web/handler.hpp"
#include "web/slice_pages.hpp"

namespace tolvane::web {
namespace {

// Accepts a single string or an array; empty strings and items of other types are skipped, so
// ["PLA", "", 3] gives just "PLA", and null gives an empty list.
std::vector<std::string> names_in(const nlohmann::ordered_json& value) {
  std::vector<std::string> names;
  if (value.is_string() && !value.get<std::string>().empty()) names.push_back(value.get<std::string>());
  if (value.is_array())
    for (const auto& item : value)
      if (item.is_string() && !item.get<std::string>().empty()) names.push_back(item.get<std::string>());
  return names;
}


}  // namespace

void open_project(Handler& handler, const std::string& path, const std::string& note) {
  stores::Config& config = handler.config();
  const backends::SlicerBackend& backend = backends::backend_for(config);
  auto exe = config.find("slicer_exe");
  // A missing or non-string slicer_exe is passed on as an empty path. If this call throws, nothing
  // below has run, so the slice and the open session are untouched.
  std::shared_ptr<project::ProjectSession> session =
      backend.open_project(path, exe != config.end() && exe->is_string() ? exe->get<std::string>() : "");
  session->set_slicer_name(backends::slicer_display_name(config));

  // A running slice belongs to the project being replaced.
  cancel_running_slice(handler, " (another project opened)");
  handler.state().slice_job.reset();
  handler.state().session.set(session);

  stores::config::remember_recent(config, path);
  // Holding this pointer keeps the settings alive while the iterators below point into them.
  std::shared_ptr<const project::LoadedProject> loaded = session->loaded();
  if (auto printer = loaded->settings.find("printer_settings_id"); printer != loaded->settings.end())
    stores::config::learn(config, "known_printers", names_in(*printer));
  if (auto filaments = loaded->settings.find("filament_settings_id"); filaments != loaded->settings.end())
    stores::config::learn(config, "known_filaments", names_in(*filaments));

  const std::string file = std::filesystem::path(path).filename().string();
  stores::diagnostics::log("Opened " + file + " (written by " + loaded->application + ", " +
                          std::to_string(loaded->structure_notes.size()) + " structure note(s))");
  std::string message = note.empty() ? "" : note + " ";
  message += "Opened " + file + ". " + text::join(session->summary(), " ");
  if (!loaded->structure_notes.empty()) message += " " + text::join(loaded->structure_notes, " ");
  handler.redirect("/project/quality", message);
}

}  // namespace tolvane::web
