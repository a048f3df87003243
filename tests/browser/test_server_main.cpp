// The real server with a few extra pages, for the browser tests: a form page whose buttons post and
// come back with a status message, routes that raise a problem and an unexpected error, and stand-ins
// carrying the elements that the page script and the stylesheet serve on the feature pages (the
// tests answer those pages' JSON feeds themselves).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include "platform/process_locale.hpp"
#include "project_error.hpp"
#include "web/app_routes.hpp"
#include "web/handler.hpp"
#include "web/http_server.hpp"
#include "web/page_shell.hpp"
#include "web/static_files.hpp"

using namespace tolvane;
using namespace tolvane::web;

namespace {

// Sends a page with the waiting status message filled in. Any msg set by the caller is
// overwritten, and the body goes in as finished HTML, so callers escape values themselves where
// needed.
void show(Handler& h, std::string_view title, const std::string& body, PageOptions options = {}) {
  options.msg = h.msg();
  h.send_html(page(title, body, options));
}

// Every class of the stylesheet's vocabulary on one page, with long unbroken paths, so that contrast
// and reflow are checked on all of them at once.
const char* const STYLES_BODY = R"(<div class="hero"><h1>Every style at once</h1>
<p>A page that uses the whole class vocabulary, with <a href="/">a link in running text</a>.</p>
<div class="actions"><a class="button primary" href="/test/form">A primary link button</a>
<a class="button" href="/">A plain link button</a></div></div>
<p class="unsaved-note">3 changes staged and not saved yet - use Review changes below.</p>
<nav aria-label="Project sections"><ul class="tabs">
<li><a href="/test/styles#tab-heading" aria-current="page">Quality</a></li>
<li><a href="/test/styles#tab-heading">Strength</a></li><li><a href="/test/styles#tab-heading">Speed</a></li>
<li><a href="/test/styles#tab-heading">Supports</a></li><li><a href="/test/styles#tab-heading">Filaments</a></li>
</ul></nav>
<section class="tab-content" aria-labelledby="tab-heading">
<h2 id="tab-heading" tabindex="-1">Quality</h2>
<p class="tab-help"><a href="/">What the Quality tab is for</a></p>
<ul class="summary"><li>Printer: Bambu Lab X1 Carbon 0.4 nozzle</li><li>2 plates, 5 objects</li></ul>
<form method="post" action="/test/press">
<div class="setting-row"><label for="f-layer_height">Layer height, in mm</label><span class="staged">changed, not saved yet</span>
<p class="hint" id="h-layer_height">Thinner layers look smoother and take longer. <span class="raw-key">Setting key: layer_height_with_a_very_long_name_that_has_no_spaces_at_all</span></p>
<input type="text" id="f-layer_height" name="which" value="0.2" size="70" aria-describedby="h-layer_height"></div>
<fieldset class="map-row"><legend>Filament 1 - Generic PLA</legend>
<label><input type="radio" name="map__0" value="1" checked> Left nozzle</label>
<label><input type="radio" name="map__0" value="2"> Right nozzle</label></fieldset>
<fieldset><legend><h3>Which slicer?</h3></legend>
<label class="radio-row"><input type="radio" name="slicer" value="bambu" checked> Bambu Studio</label>
<label class="radio-row"><input type="radio" name="slicer" value="anycubic" disabled> Anycubic Slicer Next</label>
<p class="hint">(coming later - not yet supported)</p></fieldset>
<p class="help">Tolvane sets the slicer to this printer before opening it.</p>
<button type="submit" class="primary" id="btn-apply">Apply changes on this tab</button>
</form>
<h2>Warnings before slicing</h2>
<ul class="warnings"><li>Plate 1: the object Benchy overhangs by 60 degrees without supports.</li></ul>
<h2>Review</h2>
<ol class="review-list"><li><strong>Layer height</strong>: from 0.2 to 0.12
<form method="post" action="/test/press" class="inline-form"><button type="submit" name="index" value="0">Discard this change</button></form></li></ol>
<h2>Recent projects</h2>
<ul class="plain-list"><li><form method="post" action="/test/press" class="inline-form"><input type="hidden" name="path" value="x"><button type="submit">C:\Users\someone\Documents\Tolvane\projects\a_project_file_name_without_any_spaces_in_it_at_all.3mf - last saved 2024-05-01 10:00</button></form></li></ul>
<h2>More</h2>
<ul class="link-cards"><li><a href="/"><strong>Help and tour</strong> How Tolvane works and how to move around it.</a></li>
<li><a href="/"><strong>Diagnostics</strong> What Tolvane has been doing.</a></li></ul>
<div class="block"><div class="row"><span>A row of things</span><button type="button">One</button><button type="button" disabled>Disabled</button></div></div>
<pre class="diagnostics-log">2024-05-01 10:00:00  Opened C:\Users\someone\Documents\Tolvane\projects\a_project_file_name_without_any_spaces_in_it_at_all.3mf (written by BambuStudio-01.09.00.70, 0 structure note(s))
2024-05-01 10:01:00  Saved it.</pre>
<div class="with-view"><div class="view-fields"><fieldset data-objectid="1"><legend>Benchy (object 1)</legend>
<p>Currently at the centre of the plate.</p>
<button type="button" class="view-select" aria-pressed="true">Show Benchy in the 3D view</button> <span class="view-note" data-view-note="1">Shown in the view.</span>
<div class="setting-row"><label for="f-x__1">Centre X in millimetres</label><input type="text" id="f-x__1" inputmode="decimal" size="10" value="128"></div>
</fieldset></div>
<section class="view-panel" id="view-panel" aria-labelledby="view-heading"><h2 id="view-heading">3D view</h2>
<div class="view-toolbar"><button type="button">Fit to plate</button><button type="button">From above</button><button type="button">Zoom in</button><button type="button">Zoom out</button></div>
<div class="view-stage" aria-hidden="true"></div>
<p class="view-status" role="status">Showing plate 1 from above.</p>
<ul class="legend-list" aria-label="Colours in the 3D view"><li><span class="swatch" aria-hidden="true" style="background:#e0a030"></span>Benchy</li><li><span class="swatch" aria-hidden="true" style="background:#3070c0"></span>Cube</li></ul>
<div class="layer-controls"><div><label for="layer-slider">Layers shown, from the bottom up to layer</label><input type="range" id="layer-slider" min="1" max="50" value="20" step="1"></div>
<fieldset><legend>Kinds of moves shown</legend><label><input type="checkbox" class="kind-toggle" value="wall" checked><span class="swatch" aria-hidden="true" style="background:#c04040"></span>Outer wall</label></fieldset></div>
<p class="view-note">With a mouse: drag to turn the view.</p></section></div>
</section>
<div class="bottom-bar"><a class="button" id="nav-review" href="/">Review changes, 3 waiting</a>
<form method="post" action="/test/press" class="inline-form"><button type="submit" class="primary" id="btn-save-all">Save all changes</button></form>
<a class="button" id="nav-send" href="/">Slice and send</a></div>)";

// Stand-ins for the feature pages, each with the ids and attributes the page script looks for.
void add_fixture_pages(RouteTable& routes) {
  // The project name has no spaces, so the browser finds no easy place to break it, which puts the
  // page header under the same reflow test as the long paths in the body.
  routes.get("/test/styles", [](Handler& h) {
    show(h, "Every style", STYLES_BODY,
         {.project = "a_project_file_name_without_any_spaces_in_it_at_all.3mf", .wide = true});
  });
  // The three radios cover the cases the page script meets in data-exe: bambu's path equals the
  // starting value of the text field, prusa's is a different path, and orca's is empty. The ids
  // exe-note and slicer_exe tie the note and the field to the script, so renaming them here breaks
  // the link.
  routes.get("/test/settings", [](Handler& h) {
    show(h, "Settings",
         "<h1>Tolvane settings</h1>\n<form method=\"post\" action=\"/test/press\">"
         "<fieldset><legend><h2>1. Which slicer do you use?</h2></legend>"
         "<label class=\"radio-row\"><input type=\"radio\" name=\"slicer\" value=\"bambu\" checked "
         "data-exe=\"/opt/bambu-studio/bambu-studio\" data-name=\"Bambu Studio\"> Bambu Studio</label>"
         "<label class=\"radio-row\"><input type=\"radio\" name=\"slicer\" value=\"prusa\" "
         "data-exe=\"/usr/bin/prusa-slicer\" data-name=\"PrusaSlicer\"> PrusaSlicer</label>"
         "<label class=\"radio-row\"><input type=\"radio\" name=\"slicer\" value=\"orca\" data-exe=\"\" "
         "data-name=\"OrcaSlicer\"> OrcaSlicer</label></fieldset>"
         "<fieldset><legend><h2>3. Where is your slicer installed?</h2></legend>"
         "<p id=\"exe-note\" aria-live=\"polite\">Full path to the slicer program</p>"
         "<label for=\"slicer_exe\">Slicer program path</label> <input type=\"text\" id=\"slicer_exe\" "
         "name=\"slicer_exe\" size=\"60\" required value=\"/opt/bambu-studio/bambu-studio\"></fieldset>"
         "<button type=\"submit\" class=\"primary\" id=\"btn-finish-setup\">Save settings</button></form>");
  });
  // The dialog is open in the markup itself, so it shows without any script, and autofocus sits on
  // its first button. Its two forms post to /coffee/open and /coffee/later, which are not test
  // routes, so the program's own rows added later have to answer them.
  routes.get("/test/coffee", [](Handler& h) {
    show(h, "Home",
         "<div class=\"hero\"><h1>Tolvane</h1><p>Your accessible slicer.</p></div>\n"
         "<dialog open class=\"coffee\" id=\"coffee-dialog\" aria-labelledby=\"coffee-heading\" "
         "aria-describedby=\"coffee-text\"><h2 id=\"coffee-heading\">Buy me a coffee?</h2>"
         "<p id=\"coffee-text\">Tolvane is free and made by one person.</p><div class=\"actions\">"
         "<form method=\"post\" action=\"/coffee/open\" class=\"inline-form\"><button type=\"submit\" "
         "class=\"primary\" id=\"coffee-open\" autofocus>Buy me a coffee</button></form>"
         "<form method=\"post\" action=\"/coffee/later\" class=\"inline-form\" id=\"coffee-later-form\">"
         "<button type=\"submit\" id=\"coffee-later\">Not now</button></form></div>"
         "<p class=\"hint\">Tolvane asks about once a month, only when it opens on the home page.</p></dialog>");
  });
  // The link to the found project is in the page from the start but hidden, and it already has an
  // address. Once it is revealed, following it leads to the form page, where a test can see that
  // it arrived.
  routes.get("/test/waiting", [](Handler& h) {
    show(h, "Waiting for your saved project",
         "<h1>Waiting for your saved project</h1>\n"
         "<p id=\"watch-line\" aria-live=\"polite\">Watching the projects folder. Nothing saved yet.</p>"
         "<p><a class=\"button primary\" id=\"open-found-link\" href=\"/test/form\" hidden>Open the found "
         "project</a></p><p><a class=\"button\" href=\"/\">Cancel and go home</a></p>");
  });
  // Both progress pages have the same shape and differ only in their names: /test/slicing carries
  // slice-line and /test/building carries build-line, the ids by which the script tells them
  // apart.
  for (const char* kind : {"slicing", "building"}) {
    // The comparison goes through std::string because comparing the bare pointers would compare
    // addresses and not text.
    std::string line = std::string(kind) == "slicing" ? "slice-line" : "build-line";
    // Both values are captured by copy, since the route is called long after this loop has ended.
    // For kind that copies only the pointer, which stays good because it points to a string
    // literal.
    routes.get(std::string("/test/") + kind, [kind, line](Handler& h) {
      // Cancel posts which=cancel to /test/press, so pressing it ends on the form page with a
      // message that begins "You pressed cancel."
      show(h, "Progress",
           std::string("<h1>Progress of the ") + kind + "</h1>\n<p id=\"" + line +
               "\" aria-live=\"polite\">Starting the engine.</p>" +
               button_form("/test/press", "Cancel", {{"which", "cancel"}}, "", std::nullopt, "btn-cancel") +
               "<p><a class=\"button\" href=\"/test/" + kind + "\">Check progress now</a></p>");
    });
  }
  // The alert paragraph is empty but present from the start, because screen readers announce
  // changes in a live region reliably only when the region was there before its text. The
  // data-printer-poll attribute marks the line that follows the printer's feed.
  routes.get("/test/printer", [](Handler& h) {
    show(h, "Printer status",
         "<h1>Printer status</h1>\n<ul class=\"summary\" id=\"printer-lines\"><li>The printer is printing.</li></ul>"
         "<p id=\"printer-line\" aria-live=\"polite\" data-printer-poll=\"1\">This page asks the printer again "
         "while the job runs.</p><p id=\"printer-alert\" role=\"alert\"></p>"
         "<p><a class=\"button primary\" href=\"/test/printer\">Check again</a></p>");
  });
  // Builds the page in two steps: first one form with four move buttons, then the command's
  // heading, live line, alert and event list, with the form appended at the end.
  routes.get("/test/control", [](Handler& h) {
    std::string move = "<form method=\"post\" action=\"/test/move\" class=\"actions\">";
    // All four buttons are called "go" and share one form. A browser sends only the value of the
    // button that was pressed, so the route needs no other field to know the direction.
    for (const auto& [value, label] : std::vector<std::pair<std::string, std::string>>{
             {"X-", "X left"}, {"X+", "X right"}, {"Z-", "Z down"}, {"Z+", "Z up"}}) {
      move += "<button type=\"submit\" name=\"go\" value=\"" + esc(value) + "\">" + esc(label) + "</button>";
    }
    move += "</form>";
    // The list starts with exactly one event, the same one that the /api/control feed below
    // returns. Change the two together: with fewer events in the feed than on the page, the page
    // would keep reloading.
    show(h, "Control the printer",
         "<h1>Control the printer</h1>\n<h2>The command</h2><h3>Running now: Home (started 10:00)</h3>"
         "<p id=\"control-line\" aria-live=\"polite\" data-control-poll=\"1\">This page follows the command and "
         "reads each step aloud.</p><p id=\"control-alert\" role=\"alert\"></p>"
         "<ol id=\"control-events\"><li>10:00:00 Home: sending 1 command line to the printer.</li></ol>"
         "<h2>Move</h2>" + move);
  });
  // Pressing "X right" sends go=X+, which the browser encodes so that the plus sign survives, and
  // the control page then says "Moved X+."
  routes.post("/test/move", [](Handler& h) { h.redirect("/test/control", "Moved " + h.field("go") + "."); });
  // The command the stand-in shows, finished: the program's own feed knows no command, and a page
  // whose feed has fewer events than it shows reloads itself, which would race every check made on
  // it.
  routes.get("/api/control", [](Handler& h) {
    // The command is reported as over, with running false and done true, so there is nothing left
    // for the page to follow. The events are wrapped in array() because nlohmann's braces alone
    // can be read as an object or as an array, and the script needs a list even for a single
    // event.
    h.send_json({{"ok", true},
                 {"running", false},
                 {"done", true},
                 {"events", nlohmann::ordered_json::array({{{"when", "10:00:00"},
                                                            {"kind", "progress"},
                                                            {"message", "Home: sending 1 command line to the printer."}}})},
                 {"text", ""}});
  });
}

// The clock stands still at TOLVANE_TEST_CLOCK ("2026-12-24T10:00:00", local time) when it is set,
// so that a test can choose the day; a browser is never opened, only named on standard error.
Effects test_effects() {
  // Starts from the real effects and replaces only the clock, the file manager and the browser.
  // Whatever else Effects holds keeps working as in the program.
  Effects effects = Effects::real();
  // Without the variable the real clock stays in place.
  if (const char* text = std::getenv("TOLVANE_TEST_CLOCK")) {
    std::tm parts{};
    // strptime returns null when the text does not fit the pattern, for example a date without a
    // time. The real clock then stays, without any message.
    if (strptime(text, "%Y-%m-%dT%H:%M:%S", &parts)) {
      // Minus one lets mktime work out whether summer time applies on that day. The zero left by
      // the initialisation would mean standard time and move a summer date by an hour.
      parts.tm_isdst = -1;
      auto when = std::chrono::system_clock::from_time_t(std::mktime(&parts));
      // The moment is captured by value, so each call gives the same time however long the server
      // runs.
      effects.clock = [when] { return when; };
    }
  }
  // Returns true so that the caller goes on as if the file manager had opened. The line on
  // standard error is what a test can look for.
  effects.show_file = [](const std::string& file) {
    std::fprintf(stderr, "would show in the file manager: %s\n", file.c_str());
    std::fflush(stderr);
    return true;
  };
  // Writes the address exactly as it was passed in, which lets a test check where a button would
  // have led without a browser window opening.
  effects.open_url = [](const std::string& url) {
    std::fprintf(stderr, "would open in the browser: %s\n", url.c_str());
    std::fflush(stderr);
  };
  return effects;
}

}  // namespace

// Order matters here: the test routes go into the table before the program's, the context is
// complete before the server takes it over, and the address is printed before serving starts,
// because serving blocks.
int main(int argc, char** argv) {
  // Changes the locale of the whole process, so it comes before any text is formatted and before
  // the server exists.
  tolvane::platform::use_the_users_locale_but_c_numbers();
  // The count is tested first, so argv[1] is read only when it is there. Wrong usage ends with
  // status 2.
  if (argc != 3 || std::string(argv[1]) != "--serve") {
    std::fputs("usage: tolvane_test_server --serve PORT\n", stderr);
    return 2;
  }
  // The test pages come first: the program's own rows end with catch-alls.
  auto routes = std::make_shared<RouteTable>();
  // Each button has its own id, so a test can check where the focus is after the page comes back.
  // The second one also has a note, and the text field is named "which" like the hidden fields, so
  // one route handles all four forms.
  routes->get("/test/form", [](Handler& h) {
    std::string body = "<h1>Form test</h1>\n<h2>Actions</h2>\n" +
                       button_form("/test/press", "First action", {{"which", "first"}}, "button", std::nullopt,
                                    "btn-first") +
                       button_form("/test/press", "Second action", {{"which", "second"}}, "button primary",
                                    "This one needs a confirmation note.", "btn-second") +
                       button_form("/test/press", "Vanishing action", {{"which", "gone"}}, "button", std::nullopt,
                                    "btn-gone") +
                       "\n<form method=\"post\" action=\"/test/press\" class=\"inline-form\">"
                       "<label for=\"note\">A note</label> <input id=\"note\" name=\"which\" type=\"text\">"
                       "<button type=\"submit\" id=\"btn-note\">Send the note</button></form>";
    h.send_html(page("Form test", body, {.msg = h.msg()}));
  });
  // Answers with a redirect and not with a page, so that reloading the result does not press the
  // button again. The Cancel buttons and the forms on the style and settings pages post here as
  // well.
  routes->post("/test/press", [](Handler& h) {
    std::string which = h.field("which");
    // The page drops the pressed button after "gone", so the focus must fall back to the status.
    std::string location = which == "gone" ? "/test/form-without-gone" : "/test/form";
    // The tags and the ampersand are there on purpose: they must appear on the page as plain
    // characters. The field's value goes in unescaped too, so a typed note containing markup tests
    // the same thing.
    h.redirect(location, "You pressed " + which + ". <b>Not bold</b> & fine.");
  });
  // The same title and heading as the form page but no buttons, so the id of the button that was
  // pressed is nowhere to be found.
  routes->get("/test/form-without-gone", [](Handler& h) {
    h.send_html(page("Form test", "<h1>Form test</h1>\n<p>The button is gone.</p>", {.msg = h.msg()}));
  });
  // A page with a message reached without pressing anything: the message waits in its slot as any
  // redirect's would, so the tests see the address a real press produces.
  routes->get("/test/say", [](Handler& h) {
    // Both parameters may be left out: to falls back to the form page and text to an empty
    // message. For example, /test/say?to=/test/coffee&text=Hello ends on the coffee page with
    // "Hello" waiting.
    h.redirect(h.query().first("to").value_or("/test/form"), h.query().first("text").value_or(""));
  });
  add_fixture_pages(*routes);
  // A problem with a message written for the user, raised as the type the program uses for such
  // problems.
  routes->get("/test/problem", [](Handler&) -> void {
    throw ProjectError("The project file could not be read. Check that it is a 3MF file.");
  });
  // Deliberately not a ProjectError, so it takes the way of an error nobody planned for. Its text
  // lets a test check what the error page shows of it.
  routes->get("/test/unexpected", [](Handler&) -> void { throw std::logic_error("a test route failed on purpose"); });
  add_app_routes(*routes);

  ServerContext context;
  // std::stoi throws when the text does not begin with a number, which ends the program before a
  // server is built.
  context.port = std::stoi(argv[2]);
  context.static_dir = default_static_dir();
  // Made anew at each start, so a test cannot know the address beforehand and has to read it from
  // standard output.
  context.access_key = AccessKey::generate();
  context.state = process_state();
  context.routes = routes;
  // Keeps the browser tests from opening windows on the machine they run on.
  context.effects = test_effects();
  HttpServer server(std::move(context));
  // The key is read back from the server because context was moved into it on the line before and
  // must not be used any more. This is the only line written to standard output here, so a test
  // can take the first line as the address to open.
  std::printf("%s\n", server.context().access_key.first_address(server.port()).c_str());
  // Standard output is buffered when it goes to a pipe, and the next call keeps running. Without
  // the flush, a test waiting for the address could wait for ever.
  std::fflush(stdout);
  server.serve_forever();
  return 0;
}
