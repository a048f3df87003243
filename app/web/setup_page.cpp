#include "web/setup_page.hpp"

#include <filesystem>

#include "backends/registry.hpp"
#include "project_error.hpp"
#include "slicers/slicer_programs.hpp"
#include "text/join.hpp"
#include "web/handler.hpp"
#include "web/page_shell.hpp"
#include "web/typed_form.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;

std::string text_of(const stores::Config& config, std::string_view key) {
  auto found = config.find(key);
  return found != config.end() && found->is_string() ? found->get<std::string>() : "";
}


// Quotes of either kind removed at both ends, double quotes first.
std::string without_quotes(std::string text) {
  for (char quote : {'"', '\''}) {
    while (!text.empty() && text.front() == quote) text.erase(text.begin());
    while (!text.empty() && text.back() == quote) text.pop_back();
  }
  return text;
}

bool is_regular_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

std::optional<std::string> detect(const backends::SlicerBackend& backend) { return backend.detect_exe(); }

}  // namespace

std::string render_setup(const stores::Config& config, const std::optional<std::string>& detected_exe,
                         std::span<const stores::config::SlicerEntry> slicers, bool configured,
                         const std::optional<std::string>& exe_example,
                         const std::map<std::string, std::string>& paths, const std::optional<std::string>& msg,
                         const TypedForm* typed) {
  // What the user typed, where a refused post brought it back, else the configured value.
  auto shown = [&](std::string_view field, std::string configured_value) {
    const std::string* posted = typed ? typed->typed(field) : nullptr;
    return posted ? *posted : configured_value;
  };
  // A refused field's error line and the attributes that tie it to its control.
  auto error_of = [&](std::string_view field) { return typed ? typed->error_of(field) : nullptr; };
  auto error_line = [&](std::string_view field) {
    return error_of(field) ? field_error_html(field, *error_of(field)) : std::string();
  };
  auto invalid = [&](std::string_view field) {
    return error_of(field) ? " aria-invalid=\"true\" aria-describedby=\"" + esc(error_id(field)) + "\"" : std::string();
  };
  std::string body;
  if (configured) {
    body +=
        "<h1>Tolvane settings</h1>\n"
        "<p>Change any of these whenever you like - nothing here is set in stone. Your choices apply from the next "
        "action onward.</p>\n"
        "<p><a href=\"/welcome\">Run the setup wizard again</a> - step by step for a printer, including installing "
        "the slicer and connecting the printer.</p>\n";
  } else {
    body +=
        "<h1>Welcome to Tolvane - one-minute setup</h1>\n"
        "<p>Three questions to get going. You can change every answer later at any time, under Settings on the home "
        "page.</p>\n";
  }
  if (typed) body += error_summary_html(*typed, 2, {.outcome = "Nothing was saved", .retry = "save again", .id_prefix = ""});
  std::string chosen = shown("slicer", text_of(config, "slicer"));
  if (chosen.empty()) chosen = "bambu";
  body += "<form method=\"post\" action=\"/setup\">\n<fieldset>\n<legend><h2>1. Which slicer do you use?</h2></legend>\n";
  body += error_line("slicer");
  std::vector<std::string> supported;
  for (const stores::config::SlicerEntry& slicer : slicers) {
    const std::string id(slicer.id);
    auto path = paths.find(id);
    body += "<label class=\"radio-row\"><input type=\"radio\" name=\"slicer\" value=\"" + esc(id) + "\"";
    // The error summary's link to the slicer question lands on the first choice.
    if (&slicer == &slicers.front()) body += " id=\"slicer\"" + invalid("slicer");
    if (slicer.supported && id == chosen) body += " checked";
    if (!slicer.supported) body += " disabled";
    body += " data-exe=\"" + esc(path != paths.end() ? path->second : "") + "\" data-name=\"" +
            esc(slicer.display_name) + "\"> " + esc(slicer.display_name) + "</label>\n";
    if (!slicer.supported) body += "<p class=\"hint\">Coming later - not yet supported.</p>\n";
    if (slicer.supported) supported.emplace_back(slicer.display_name);
  }
  body += "<p class=\"hint\">Only " + esc(supported.empty() ? "no slicer" : text::join(supported, " and ")) +
          (supported.size() == 1 ? " is" : " are") +
          " supported so far; the other slicers are on the roadmap and will appear here as choices when they are "
          "ready. Switching slicers later is always possible.</p>\n</fieldset>\n";

  std::string projects_dir = shown("projects_dir", text_of(config, "projects_dir"));
  body +=
      "<fieldset>\n<legend><h2>2. Where should print projects live?</h2></legend>\n"
      "<p>This is the folder Tolvane watches. When you save a project from your slicer into it, Tolvane notices and "
      "offers to open it. The folder is created if it does not exist.</p>\n"
      "<div class=\"setting-row\"><label for=\"projects_dir\">Projects folder</label>\n" +
      error_line("projects_dir") +
      "<input type=\"text\" id=\"projects_dir\" name=\"projects_dir\" size=\"60\" required value=\"" +
      esc(projects_dir) + "\"" + invalid("projects_dir") + "></div>\n</fieldset>\n";

  std::string configured_exe = text_of(config, "slicer_exe");
  std::string note;
  if (detected_exe && configured_exe.empty()) {
    std::string name = backends::slicer_display_name(config);
    note = "Tolvane found " + name + " at " + *detected_exe + ". If that is right, leave the field as it is.";
  } else {
    note = "Full path to the slicer program";
    if (exe_example) note += ", for example " + *exe_example;
  }
  std::string shown_exe = shown("slicer_exe", !configured_exe.empty() ? configured_exe : detected_exe.value_or(""));
  // An empty path is an answer when the slicer is found by itself, so the field is never required
  // of the browser, whose refusal would not say why; it is marked required when nothing is offered
  // for the chosen slicer, and the server then says why it needs a path. The note is made live by
  // the page script once the page has loaded, so that it is spoken when it changes, not on load.
  auto offered = paths.find(chosen);
  const bool found = offered != paths.end() && !offered->second.empty();
  body +=
      "<fieldset>\n<legend><h2>3. Where is your slicer installed?</h2></legend>\n"
      "<p id=\"exe-note\">" +
      esc(note) +
      "</p>\n"
      "<div class=\"setting-row\"><label for=\"slicer_exe\">Slicer program path</label>\n" +
      error_line("slicer_exe") +
      "<input type=\"text\" id=\"slicer_exe\" name=\"slicer_exe\" size=\"60\"" +
      (found ? "" : " aria-required=\"true\"") + " value=\"" + esc(shown_exe) + "\"" + invalid("slicer_exe") +
      "></div>\n</fieldset>\n";
  body += std::string("<button type=\"submit\" class=\"primary\" id=\"btn-finish-setup\">") +
          (configured ? "Save settings" : "Finish setup") + "</button>\n</form>\n";
  return page(configured ? "Settings" : "Setup", body, {.msg = msg, .current = "/setup"});
}

SetupResult apply_setup(stores::Config& config, const Handler& form) {
  std::string slicer = form.field("slicer", text_of(config, "slicer"));
  if (slicer.empty()) slicer = "bambu";
  const backends::SlicerBackend* backend = nullptr;
  try {
    backend = &backends::get_backend(slicer);
  } catch (const BackendError& error) {
    return {{{"slicer", error.what()}}, ""};
  }
  std::string projects_dir = without_quotes(form.field("projects_dir"));
  stores::config::NormalizedExePath typed = stores::config::normalize_exe_path(form.field("slicer_exe"));
  std::string exe = typed.path;
  std::string note = typed.note;

  // The field may still hold the previous slicer's program after a switch made without the page
  // script: that path is not the new slicer's, so the new slicer's own is looked up instead.
  const std::string previous = text_of(config, "slicer");
  bool switched = false;
  if (!previous.empty() && previous != slicer && !exe.empty() && backends::is_program_of(exe, previous) &&
      !backends::is_program_of(exe, slicer)) {
    exe.clear();
    switched = true;
  }
  if (exe.empty()) {
    exe = stores::config::exe_for(config, slicer, [backend] { return detect(*backend); });
    if (!exe.empty())
      note = switched ? "The program path switched to " + backend->display_name + " at " + exe + "."
                      : "Tolvane found " + backend->display_name + " at " + exe + " by itself.";
  }

  std::vector<SetupProblem> problems;
  if (!projects_dir.empty()) {
    std::error_code error;
    fs::create_directories(projects_dir, error);
    if (error) problems.push_back({"projects_dir", "Could not create the projects folder: " + error.message()});
  } else {
    problems.push_back({"projects_dir", "The projects folder is required."});
  }
  if (exe.empty()) {
    // Nothing typed and nothing found: "leave the field empty" would send the user round in a circle.
    problems.push_back({"slicer_exe", "Tolvane did not find " + backend->display_name +
                                          " in the standard install places. Type the full path of its program."});
  } else if (!is_regular_file(exe)) {
    problems.push_back(
        {"slicer_exe",
         "The slicer program was not found at that path. Leave the field empty to let Tolvane look in the standard "
         "install places."});
  } else if (!backend->exe_names.empty() && !backends::is_program_of(exe, slicer)) {
    std::string problem = "That file is not " + backend->display_name + "'s program - its program is called " +
                          text::join(slicers::program_names_for_people(backend->exe_names), " or ") + ".";
    if (std::optional<std::string> found = detect(*backend))
      problem += " Tolvane found it at " + *found + "; paste that, or leave the field empty to use it.";
    problems.push_back({"slicer_exe", problem});
  }
  if (!problems.empty()) return {problems, note};

  config["slicer"] = slicer;
  config["projects_dir"] = projects_dir;
  config["slicer_exe"] = exe;
  stores::config::remember_exe(config, slicer, exe);
  stores::config::save(config);
  return {{}, note};
}

namespace {

// The Settings page for the configuration as it stands, or, for a refused post, as the user typed it.
std::string setup_page(Handler& handler, const std::optional<std::string>& msg, const TypedForm* typed) {
  stores::Config& config = handler.config();
  std::optional<std::string> detected;
  std::optional<std::string> example;
  try {
    const backends::SlicerBackend& backend = backends::backend_for(config);
    detected = detect(backend);
    // The slicer texts (and their example path) arrive with the slicer texts modules.
  } catch (const BackendError&) {
    // The page still shows, so that the slicer can be changed.
  }
  std::map<std::string, std::string> paths;
  for (const std::string& id : backends::supported_ids()) {
    const backends::SlicerBackend& backend = backends::get_backend(id);
    paths[id] = stores::config::exe_for(config, id, [&backend] { return detect(backend); });
  }
  stores::Config shown = config;
  if (text_of(shown, "projects_dir").empty()) shown["projects_dir"] = stores::config::default_projects_dir().string();
  return render_setup(shown, detected, stores::config::SLICERS, stores::config::is_complete(config), example, paths, msg,
                      typed);
}

}  // namespace

void get_setup(Handler& handler) { handler.send_html(setup_page(handler, handler.msg(), nullptr)); }

void post_setup(Handler& handler) {
  SetupResult result = apply_setup(handler.config(), handler);
  if (!result.problems.empty()) {
    // The page comes back as the user left it, each problem at its field and all of them in the
    // summary that takes the focus; nothing was saved.
    TypedForm typed;
    for (const char* field : {"slicer", "projects_dir", "slicer_exe"})
      if (std::optional<std::string> value = handler.form().first(field)) typed.keep(field, *value);
    for (SetupProblem& problem : result.problems) typed.refuse(std::move(problem.field), std::move(problem.text));
    handler.send_html(setup_page(handler, std::nullopt, &typed));
    return;
  }
  auto tour_seen = handler.config().find("tour_seen");
  bool seen = tour_seen != handler.config().end() && tour_seen->is_boolean() && tour_seen->get<bool>();
  std::string message = "Setup complete. Tolvane is ready to use.";
  if (!result.note.empty()) message += " " + result.note;
  handler.redirect(seen ? "/" : "/tour?first=1", message);
}

}  // namespace tolvane::web
