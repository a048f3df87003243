/*
 * Maps the program's addresses to the functions that answer them, and holds the shorter ones
 * itself. A GET first passes setup_gate; then the rows are tried from the top, so narrow patterns
 * stand above the wide ones that would swallow them. The project rows are wrapped by with_session
 * or with_slice_job, which fetch the open project or the newest slice and hand it to the action.
 * Posts to the project meet in post_project, which notes the page a change came from before it
 * picks the action by path. Outcomes travel to the next page as the message of a redirect.
 */
#include "web/app_routes.hpp"

#include <filesystem>

#include "backends/registry.hpp"
#include "platform/local_time.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "stores/diagnostics_log.hpp"
#include "stores/support_reminder.hpp"
#include "text/join.hpp"
#include "web/handler.hpp"
#include "web/home_pages.hpp"
#include "web/open_project.hpp"
#include "web/page_shell.hpp"
#include "web/path_fields.hpp"
#include "web/project_overview.hpp"
#include "web/settings_actions.hpp"
#include "web/settings_pages.hpp"
#include "web/setup_page.hpp"
#include "web/slice_pages.hpp"
#include "web/unsaved_question.hpp"

namespace tolvane::web {
namespace {

using Json = nlohmann::ordered_json;
namespace reminder = stores::support_reminder;

// ---- Shared steps ------------------------------------------------------------------------------

bool is_project_page(std::string_view location) { return location.starts_with("/project/"); }

// Saves a configuration change that only records something (the first start): a failure to write
// is logged, never in the user's way.
void save_quietly(const stores::Config& config) {
  try {
    stores::config::save(config);
  } catch (const std::exception& error) {
    stores::diagnostics::log_exception("saving the configuration", error);
  }
}

// The time comes from the handler's effects rather than straight from the system, so whatever
// clock the effects supply also drives the support reminder.
reminder::LocalTime local_now(const Handler& h) { return platform::local_clock_time(h.effects().clock()); }

std::string file_name(const project::ProjectSession& session) { return session.path().filename().string(); }


// The answer of the printer routes while the slicer has no network printer module.
void printer_not_available(Handler& h) {
  h.redirect("/", "Asking the printer directly is not available for " + backends::slicer_display_name(h.config()) + ".");
}


// ---- Before every GET --------------------------------------------------------------------------

// Until the first questions are answered, every page leads to the setup.
bool setup_gate(Handler& h) {
  // front() needs at least one element, so this relies on path_parts() being non-empty for "/" as
  // well.
  const std::string& first = h.path_parts().front();
  // The setup addresses must pass even while the configuration is incomplete: "/welcome" redirects
  // to "/setup", and gating either would send the browser round in a circle. False leaves the
  // request to the routes; true means the redirect has already answered it.
  if (first == "setup" || first == "welcome" || stores::config::is_complete(h.config())) return false;
  h.redirect("/welcome");
  return true;
}

// ---- Pages outside the project ---------------------------------------------------------------

void get_home(Handler& h) {
  stores::Config& config = h.config();
  // The configuration is written only when note_first_run reports something new, so later visits
  // to the home page do not save it again. A failed write still lets the page appear.
  if (reminder::note_first_run(config, local_now(h))) save_quietly(config);
  // The printer links and controls come with the network printer modules; no slicer has one yet.
  bool printer = false, control = false;
  h.send_html(render_home(config, recent_entries(config), h.msg(), backends::slicer_display_name(config),
                           reminder::due(config, local_now(h)), printer, control));
}

void get_files(Handler& h) {
  stores::Config& config = h.config();
  auto folder = config.find("projects_dir");
  // A missing or non-string value becomes an empty folder name; get<std::string>() on another JSON
  // type would throw and cost the user the page.
  std::string projects_dir = folder != config.end() && folder->is_string() ? folder->get<std::string>() : "";
  h.send_html(render_files(projects_dir, folder_entries(config), h.msg()));
}

void get_diagnostics(Handler& h) {
  h.send_html(render_diagnostics(stores::diagnostics::read_recent(200), stores::diagnostics::log_path(), h.msg()));
}

// With a project open this leads to its quality tab. Without one it leads to "/waiting", whose own
// row redirects on to the home page.
void get_open_found(Handler& h) {
  // The folder watcher arrives with the guided start; until it finds something, this is the answer.
  h.redirect(h.state().session.get() ? "/project/quality" : "/waiting");
}

// No slicer has a network printer module yet.
void get_printer_page(Handler& h) { printer_not_available(h); }

// ---- Actions outside the project ---------------------------------------------------------------

void post_open(Handler& h) {
  const std::string path = carried_path(h.form());
  // A true result means the question about unsaved changes has taken over the answer, so the
  // project must not be opened in the same request. The path is handed along so that the question
  // can carry it.
  if (!ask_before_dropping_changes(h, "open", path)) open_project(h, path);
}

void post_tour_done(Handler& h) {
  h.config()["tour_seen"] = true;
  // Unlike save_quietly, a failure here is not swallowed: the exception leaves the function, and
  // the message that Tolvane is ready is never sent.
  stores::config::save(h.config());
  h.redirect("/", "Tolvane is ready. Help and tour in the top navigation brings the tour back any time.");
}

void post_coffee_open(Handler& h) {
  // The browser comes first. If opening the address throws, the reminder is not put to rest and
  // nothing is saved, so it stays as it was.
  h.effects().open_url(std::string(reminder::URL));
  reminder::rest(h.config(), local_now(h));
  stores::config::save(h.config());
  stores::diagnostics::log("Opened the buy-me-a-coffee page in the browser");
  h.redirect("/", "Opened " + std::string(reminder::address_for_people()) + " in your web browser - thank you!");
}

void post_coffee_later(Handler& h) {
  reminder::rest(h.config(), local_now(h));
  stores::config::save(h.config());
  h.redirect("/", "No problem - Tolvane will ask again in about a month.");
}

void post_clear_diagnostics(Handler& h) {
  stores::diagnostics::clear();
  h.redirect("/diagnostics", "The diagnostics log is now empty.");
}

// ---- The project -------------------------------------------------------------------------------

using ProjectAction = std::function<void(Handler&, project::ProjectSession&)>;

// A route that needs an open project; without one, the redirect home that says so.
RouteTable::Action with_session(ProjectAction action) {
  // The local shared_ptr keeps the session alive until the action returns, even when the action
  // closes the project and the shared state lets go of it. When need_session() yields nothing, the
  // action is not called.
  return [action = std::move(action)](Handler& h) {
    if (std::shared_ptr<project::ProjectSession> session = h.need_session()) action(h, *session);
  };
}

using SliceJobAction = std::function<void(Handler&, project::ProjectSession&, const slicing::SliceJob&)>;

// A page about the newest slice; without one, the Slice and send page (and without a project, the
// redirect home).
RouteTable::Action with_slice_job(SliceJobAction action) {
  // Built on with_session, so the project is checked before the slice. A request without either
  // one gets the redirect home, not the one to "/project/send".
  return with_session([action = std::move(action)](Handler& h, project::ProjectSession& session) {
    // Holds its own reference to the job, so the page can finish reading it even if a newer slice
    // takes its place in the state meanwhile.
    std::shared_ptr<slicing::SliceJob> job = h.state().slice_job.get();
    if (!job) {
      h.redirect("/project/send");
      return;
    }
    action(h, session, *job);
  });
}

void show_overview(Handler& h, project::ProjectSession& session) {
  h.send_html(render_project_overview(session, h.msg()));
}

// The pointer refers to an entry in the session's catalogue and is not owned by the caller; it
// must not outlive the session. Null means that the tab is not a catalogue tab, which callers use
// to go on to their other cases.
const project::CatalogTab* curated_tab(const project::ProjectSession& session, std::string_view tab) {
  for (const project::CatalogTab& curated : session.catalog().tabs())
    if (curated.id == tab) return &curated;
  return nullptr;
}

bool is_tab_of(const project::ProjectSession& session, std::string_view tab) { return curated_tab(session, tab) != nullptr; }

void get_project_tab(Handler& h, project::ProjectSession& session) {
  const std::vector<std::string>& parts = h.path_parts();
  // parts[0] is "project" and parts[1] the tab, so a path that stops after "/project" shows the
  // quality tab.
  std::string tab = parts.size() > 1 ? parts[1] : "quality";
  std::optional<std::string> msg = h.msg();
  if (parts.size() > 2) {
    // No tab has a deeper level here: "/project/strength/x" leads to the quality tab, and a
    // pending message is passed on so that the extra redirect does not lose it.
    h.redirect("/project/quality", msg.value_or(""));
  } else if (const project::CatalogTab* curated = curated_tab(session, tab)) {
    // Catalogue tabs are tried before the fixed names below, so a catalogue tab with the id "all"
    // or "review" would hide the page of that name.
    h.send_html(render_curated_tab(session, *curated, msg));
  } else if (tab == "all") {
    h.send_html(render_all_tab(session, h.query().first("q").value_or(""), msg));
  } else if (tab == "review") {
    h.send_html(render_review(session, msg));
  } else if (tab == "backups") {
    h.send_html(render_backups_tab(session, msg));
  } else if (tab == "unit-question") {
    // return_to comes from the address, so it goes through editor_location_or with a fallback
    // instead of straight into the page.
    h.send_html(render_unit_question(session, h.query().first("key").value_or(""),
                                      editor_location_or(h.query().first("return_to").value_or(""), "/project/quality"), msg));
  } else if (tab == "infill-question") {
    h.send_html(render_infill_question(
        session, editor_location_or(h.query().first("return_to").value_or(""), "/project/strength"), msg));
  } else if (tab == "filaments" || tab == "presets" || tab == "placement") {
    h.send_html(render_tab_to_come(session, tab, msg));
  } else if (tab == "flushing") {
    // Flushing has no page of its own; it shows the filaments one.
    h.send_html(render_tab_to_come(session, "filaments", msg));
  } else {
    // An unknown tab ends up at quality, so the catalogue must contain a tab with that id. Without
    // it this redirect would lead back to itself.
    h.redirect("/project/quality", msg.value_or(""));
  }
}

void get_project_object(Handler& h, project::ProjectSession& session) {
  const std::string& id = h.path_parts()[2];
  for (const project::ProjectObject& object : session.objects()) {
    if (object.id == id) {
      show_overview(h, session);
      return;
    }
  }
  h.redirect("/project/placement", "No object with id " + id + ".");
}

void get_project_setting(Handler& h, project::ProjectSession& session) {
  // The name is decoded before the lookup, since the settings are stored under their plain names:
  // "layer%5Fheight" is looked up as "layer_height". The key must exist in the loaded project
  // before the page is rendered.
  std::string key = percent_decode(h.path_parts()[2], false);
  if (!session.loaded()->settings.contains(key)) {
    h.redirect("/project/all", "No setting named " + key + ".");
    return;
  }
  h.send_html(render_setting_page(session, key, h.msg()));
}

// The page a staging post came from, remembered by every change it stages.
std::string stage_source(Handler& h, const project::ProjectSession& session) {
  const std::vector<std::string>& parts = h.path_parts();
  if (parts.size() < 2) return "";
  // The answer forms are no pages to go back to, so the source is the page named in their
  // return_to field, and only when it lies under "/project/". Anything else gives an empty source.
  if (parts[1] == "infill-answer" || parts[1] == "unit-answer") {
    std::string back = h.field("return_to");
    return is_project_page(back) ? location_or(back, "") : "";
  }
  // The third part is put back as it stands in the path, not decoded, so the result can serve as
  // an address again.
  if (parts.size() == 3 && (parts[1] == "setting" || parts[1] == "object")) return "/project/" + parts[1] + "/" + parts[2];
  // Pages that can stage changes besides the catalogue tabs; a new page of this kind must be added
  // here, or its changes get an empty source.
  static constexpr std::string_view pages[] = {"presets", "flushing", "filaments", "placement"};
  if (parts.size() == 2 && (is_tab_of(session, parts[1]) ||
                            std::find(std::begin(pages), std::end(pages), parts[1]) != std::end(pages)))
    return "/project/" + parts[1];
  return "";
}

void post_project(Handler& h, project::ProjectSession& session) {
  // Must run before the dispatch below, because the actions stage their changes under the source
  // that is set at that moment. Every post sets it anew, so "save" or "close" resets it to empty
  // and no earlier page lingers.
  session.set_stage_source(stage_source(h, session));
  const std::vector<std::string>& parts = h.path_parts();
  if (parts.size() == 2 && parts[1] == "close") {
    // The project is closed only when the question about unsaved changes did not take over the
    // answer.
    if (!ask_before_dropping_changes(h, "close")) close_project(h, session);
    return;
  }
  if (parts.size() == 2 && parts[1] == "unsaved-answer") return post_unsaved_answer(h, session);
  if (parts.size() == 2 && parts[1] == "slice") return post_slice(h, session);
  if (parts.size() == 2 && parts[1] == "slice-cancel") return post_slice_cancel(h, session);
  if (parts.size() == 2 && parts[1] == "show-sliced") return post_show_sliced(h, session);
  if (parts.size() == 2 && parts[1] == "reload") {
    std::vector<std::string> lines = session.reload();
    stores::diagnostics::log("Reloaded " + file_name(session) + " after an outside change");
    h.redirect(editor_location_or(h.field("return_to"), "/project/quality"), text::join(lines, " "));
    return;
  }
  if (parts.size() == 2 && parts[1] == "backups") {
    std::vector<std::string> lines = session.restore_backup(h.field("backup"));
    stores::diagnostics::log("Restore on " + file_name(session) + ": " + text::join(lines, " "));
    h.redirect("/project/backups", text::join(lines, " "));
    return;
  }
  if (parts.size() == 2 && parts[1] == "save") {
    std::vector<std::string> lines = session.save();
    stores::diagnostics::log("Saved " + file_name(session) + ": " + text::join(lines, " "));
    // Reached only when save() returned without throwing, so a failed save neither logs success
    // nor moves the project up in the recent list.
    stores::config::remember_recent(h.config(), session.path().string());
    h.redirect(editor_location_or(h.field("return_to"), "/project/review"), text::join(lines, " "));
    return;
  }
  if (parts.size() == 2 && parts[1] == "discard") return post_discard(h, session);
  if (parts.size() == 2 && parts[1] == "infill-answer") return post_infill_answer(h, session);
  if (parts.size() == 2 && parts[1] == "unit-answer") return post_unit_answer(h, session);
  if (parts.size() == 3 && parts[1] == "setting") return post_setting(h, session, percent_decode(parts[2], false));
  if (parts.size() == 2) {
    // The catalogue tabs come after all fixed actions, so a tab whose id equals an action name
    // such as "save" or "reload" could never receive its own posts.
    if (const project::CatalogTab* curated = curated_tab(session, parts[1])) return post_curated(h, session, *curated);
  }
  // The rest of the project's actions land with their pages.
  h.redirect("/project/quality");
}

// Taking Json by value lets the rows below pass brace lists: {{"found", false}, {"name", nullptr}}
// becomes an object with two members, and ordered_json keeps them in the order written.
void answer_json(Handler& h, Json value) { h.send_json(value); }

}  // namespace

std::shared_ptr<const RouteTable> app_routes() {
  // Filled while still mutable, then returned as pointer to const, so holders of the result cannot
  // add rows through it.
  auto routes = std::make_shared<RouteTable>();
  add_app_routes(*routes);
  return routes;
}

void add_app_routes(RouteTable& table) {
  RouteTable* routes = &table;
  routes->before_get(setup_gate);

  // GET, in the order they are tried. The setup wizard, the tour, the guided start, building a
  // new job and the limits page come later: until then their addresses lead where a user can go on.
  routes->get("/welcome", [](Handler& h) { h.redirect("/setup", h.msg().value_or("")); })
      .get("/welcome/*", [](Handler& h) { h.redirect("/setup", h.msg().value_or("")); })
      .get("/", get_home)
      .get("/tour", [](Handler& h) { h.redirect("/", h.msg().value_or("")); })
      .get("/setup", get_setup)
      .get("/start", [](Handler& h) { h.redirect("/"); })
      .get("/waiting", [](Handler& h) { h.redirect("/"); })
      .get("/api/watch", [](Handler& h) { answer_json(h, {{"found", false}, {"name", nullptr}}); })
      .get("/api/printer", [](Handler& h) { answer_json(h, {{"ok", false}, {"error", "No printer address is known."}}); })
      .get("/api/toolpath", [](Handler& h) { answer_json(h, {{"error", "Nothing has been sliced yet."}}); })
      .get("/api/toolpath-facts", [](Handler& h) { answer_json(h, {{"error", "Nothing has been sliced yet."}}); })
      .get("/api/build", [](Handler& h) { answer_json(h, {{"status", "none"}}); })
      .get("/building", [](Handler& h) { h.redirect("/"); })
      .get("/api/slice", get_slice_feed)
      .get("/open-found", get_open_found)
      .get("/files", get_files)
      .get("/diagnostics", get_diagnostics)
      .get("/printer", get_printer_page)
      .get("/printer/control", get_printer_page)
      .get("/printer/files", get_printer_page)
      .get("/api/control",
           [](Handler& h) {
             // A fixed idle answer with the full set of members, so a page that polls it finds an
             // empty event list rather than a missing one.
             answer_json(h, {{"ok", true}, {"running", false}, {"done", false}, {"events", Json::array()}, {"text", ""}});
           })
      .get("/limits", [](Handler& h) { h.redirect("/"); })
      .get("/handoff", with_session([](Handler& h, project::ProjectSession&) { h.redirect("/project/quality"); }))
      // The project's pages.
      .get("/project/preview", with_session([](Handler& h, project::ProjectSession&) {
             h.redirect("/project/send", "Slice the project first - the preview reads the sliced file.");
           }))
      .get("/project/unsaved", with_session(get_unsaved_question))
      .get("/project/slicing", with_slice_job(get_slicing_page))
      .get("/project/slice-report", with_slice_job(get_slice_report))
      .get("/project/send", with_session(get_send_page))
      .get("/project/object/*", with_session(get_project_object))
      .get("/project/setting/*", with_session(get_project_setting))
      .get("/project/**", with_session(get_project_tab))
      .get("/**", [](Handler& h) { h.redirect("/"); });

  // POST, under the state lock.
  routes->post("/setup", post_setup)
      .post("/welcome", [](Handler& h) { h.redirect("/setup"); })
      .post("/welcome/*", [](Handler& h) { h.redirect("/setup"); })
      .post("/tour/done", post_tour_done)
      .post("/coffee/open", post_coffee_open)
      .post("/coffee/later", post_coffee_later)
      .post("/printer/*/**", [](Handler& h) { printer_not_available(h); })
      .post("/start", [](Handler& h) { h.redirect("/"); })
      .post("/open", post_open)
      .post("/new-job", [](Handler& h) { h.redirect("/"); })
      .post("/building/cancel", [](Handler& h) { h.redirect("/building"); })
      .post("/diagnostics/clear", post_clear_diagnostics)
      .post("/project/**", with_session(post_project))
      .post("/**", [](Handler& h) { h.redirect("/"); });
}

}  // namespace tolvane::web
