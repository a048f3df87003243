/*
 * Takes a saved project through slicing: the send page shows warnings and a form, post_slice
 * checks the preconditions and starts a job on the slicer's engine, and the later pages follow
 * that job to its report. The job sits in handler.state().slice_job, which the feed, the cancel
 * actions and the show-file action read on their own, while the progress and report pages get the
 * job as an argument. Those two pages redirect to each other by job status, so either address
 * leads to the right one. The helpers in the unnamed namespace turn a SliceReport into HTML or log
 * lines, and text from the project or the engine goes through esc() before it enters the markup.
 */
#include "web/slice_pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "analysis/preflight_checker.hpp"
#include "backends/registry.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "slicing/engine_driver.hpp"
#include "stores/diagnostics_log.hpp"
#include "text/join.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"
#include "web/handler.hpp"
#include "web/page_shell.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using slicing::SliceJob;
using slicing::SliceReport;

std::string file_name(const project::ProjectSession& session) { return session.path().filename().string(); }

// Plate 0 stands for the whole project, matching the value of the "All plates" radio button and
// the fallback in post_slice.
std::string plate_words(int plate) { return plate == 0 ? "all plates" : "plate " + std::to_string(plate); }

std::string one_decimal(double value) { return text::fixed_decimals(value, 1); }

std::string two_decimals(double value) { return text::fixed_decimals(value, 2); }

std::optional<double> price_of(const Json& value) {
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  // A price the slicer keeps as text must be all number: "25 EUR" or "0x10" is no price at all,
  // and a cost worked out from half of it would be worse than none.
  std::optional<double> price =
      value.is_number() ? value.get<double>() : text::plain_number(text::strip_whitespace(value.get<std::string>()));
  // An infinite or NaN price would spread through the running total, so it counts as no price.
  if (price && std::isfinite(*price)) return price;
  return std::nullopt;
}

const char* const BACK_LINKS =
    "<p class=\"actions\"><a class=\"button\" href=\"/project/send\">Back to Slice and send</a>\n"
    "<a class=\"button\" href=\"/project/quality\">Back to editing</a></p>\n";

// The filament lines of the summary list, with the total cost line when it applies.
std::string filament_lines(const SliceReport& report, const Json& settings) {
  // Adds up each slot over all plates: 12.5 g on one plate and 7.5 g on another, both from slot
  // "1", become one line of 20.0 g. The map sorts its keys as text, which puts "10" before "2",
  // hence the second sort below.
  std::map<std::string, double> grams;
  for (const slicing::PlateReport& plate : report.plates)
    for (const auto& [slot, used] : plate.filaments) grams[slot] += used;
  std::vector<std::pair<std::string, double>> slots(grams.begin(), grams.end());
  // Slots are numbers as the engine gives them: in ascending order as numbers where they are.
  std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
    // Numeric slots come first in number order, so "1", "10", "2" becomes 1, 2, 10. Two slots that
    // are not numbers compare as equal, and the stable sort leaves them in the map's text order.
    std::optional<std::size_t> x = text::whole_number(a.first, 6), y = text::whole_number(b.first, 6);
    if (x && y) return *x < *y;
    return static_cast<bool>(x) && !y;
  });
  // A missing key becomes an empty array. A key holding something other than an array is caught by
  // the is_array() tests in the loop, so the line is then printed without a name or price.
  const Json names = settings.value("filament_settings_id", Json::array());
  const Json prices = settings.value("filament_cost", Json::array());
  std::string lines;
  double total = 0;
  bool unknown = false;
  for (const auto& [slot, used] : slots) {
    // Slots count from 1 and the settings arrays from 0, so slot "2" reads index 1. The test for
    // at least 1 keeps slot "0" from wrapping round to a huge index, and the size test covers a
    // slot beyond the end of the list.
    std::optional<std::size_t> number = text::whole_number(slot, 6);
    std::string line = "Filament " + slot;
    if (number && *number >= 1 && names.is_array() && *number <= names.size() && names[*number - 1].is_string() &&
        !names[*number - 1].get<std::string>().empty())
      line += " (" + names[*number - 1].get<std::string>() + ")";
    line += ": " + one_decimal(used) + " g";
    std::optional<double> price;
    if (number && *number >= 1 && prices.is_array() && *number <= prices.size()) price = price_of(prices[*number - 1]);
    if (price) {
      // Prices are per kilogram and use is in grams: 250 g at 20 per kilogram is 250 / 1000 * 20 =
      // 5.00.
      double cost = used / 1000 * *price;
      total += cost;
      if (cost > 0) line += ", costing about " + two_decimals(cost);
    } else {
      // One slot without a price is enough to drop the total line, because a sum over the
      // remaining slots would read as the cost of the whole print.
      unknown = true;
    }
    lines += "<li>" + esc(line) + "</li>\n";
  }
  // With a single slot the total would only repeat that slot's own cost. The sum is made from
  // unrounded costs, so it can differ in the last digit from adding up the printed lines.
  if (!unknown && total > 0 && slots.size() > 1)
    lines += "<li>Total filament cost: about " + two_decimals(total) +
             " (from the filament presets' price per kilogram)</li>\n";
  return lines;
}

// Draws an empty list when the plate has no features, so plate_sections tests for that before
// calling.
std::string feature_list(const slicing::PlateReport& plate) {
  std::string html = "<ul>\n";
  for (const auto& [feature, seconds] : plate.features)
    html += "<li>" + esc(feature) + ": " + esc(slicing::friendly_duration(seconds)) + "</li>\n";
  return html + "</ul>\n";
}

// With one plate the summary list already gives the time, so only the feature breakdown is added,
// and nothing at all when there is none. With several plates each gets its own heading, time and
// objects; with no plates the result is empty.
std::string plate_sections(const SliceReport& report) {
  std::string html;
  if (report.plates.size() == 1) {
    if (!report.plates[0].features.empty()) html += "<h2>Where the time goes</h2>\n" + feature_list(report.plates[0]);
    return html;
  }
  for (const slicing::PlateReport& plate : report.plates) {
    std::string objects;
    for (const std::string& name : plate.objects) objects += (objects.empty() ? "" : ", ") + name;
    html += "<h2>Plate " + esc(plate.id) + "</h2>\n<p>Print time " + esc(slicing::friendly_duration(plate.time_s)) +
            ", printing: " + esc(objects.empty() ? "nothing" : objects) + ".</p>\n";
    if (!plate.features.empty()) html += feature_list(plate);
  }
  return html;
}

// Expects a job that has ended; get_slice_report sends a running one to the progress page first.
// Done and cancelled have their own branches, and every other status, timeout included, is drawn
// as a failure, so a new status would land there too.
std::string render_report(const project::ProjectSession& session, const SliceJob& job,
                          const std::optional<std::string>& msg) {
  const std::string file = file_name(session);
  const SliceReport report = job.report();
  const SliceJob::Status status = job.status();
  std::string body;
  std::string title;
  if (status == SliceJob::Status::cancelled) {
    title = "Slicing cancelled";
    body = "<h1>Slicing cancelled</h1>\n<p>The slice of " + esc(file) +
           " was stopped before it finished. No printable file was produced, and the project file is untouched.</p>\n";
  } else if (status != SliceJob::Status::done) {
    title = "Slicing failed";
    // The first text that is not empty wins: the engine's own error string, then the report's
    // problem, then a fixed sentence, so the message is never blank.
    std::string problem = !report.error_string.empty() ? report.error_string
                          : !report.problem.empty()    ? report.problem
                                                       : "The slicer engine gave no reason.";
    body = "<h1>Slicing failed</h1>\n<p>The slicer engine could not slice " + esc(file) + ". Its own message: <strong>" +
           esc(problem) + "</strong></p>\n";
    // The code is shown only when there is one and it is not zero, since a zero beside a failure
    // message would tell the user nothing.
    if (report.return_code && *report.return_code != 0)
      body += "<p>The engine's return code was " + std::to_string(*report.return_code) + ".</p>\n";
    // A report that carries no output folder falls back to the one the job holds, so the page can
    // still point to the captured output.
    std::string folder = !report.out_dir.empty() ? report.out_dir : job.out_dir().string();
    body += "<p>The project file is untouched - nothing was changed by trying. Fix what the message points at (the "
            "Placement tab for off-plate objects, the Filaments tab for filament problems) and slice again.</p>\n"
            "<p>The engine's captured output is kept in " +
            esc(folder) + " and the attempt is recorded on the <a href=\"/diagnostics\">Diagnostics page</a>.</p>\n";
  } else {
    title = "Sliced and ready to print";
    body = "<h1>Sliced and ready to print</h1>\n<p>" + esc(file) + " sliced without errors, in " +
           esc(slicing::friendly_duration(static_cast<double>(job.elapsed()))) + ".</p>\n";
    for (const std::string& warning : report.warnings)
      body += "<p class=\"unsaved-note\">Slicer warning: " + esc(warning) + "</p>\n";
    // The grams come from the report, while the filament names and prices come from the settings
    // loaded in the session, matched by slot number in filament_lines.
    body += "<ul class=\"summary\">\n<li>Estimated print time: " + esc(slicing::friendly_duration(report.total_time_s)) +
            "</li>\n<li>Filament used: " + one_decimal(report.total_grams) + " g in total</li>\n" +
            filament_lines(report, session.loaded()->settings) + "</ul>\n";
    body += plate_sections(report);
    body += "<h2>Look at the sliced result</h2>\n<p><a class=\"button\" href=\"/project/preview\">Sliced preview - the "
            "print layer by layer, in words and as a picture</a></p>\n";
    // The path is optional even here, so it is tested before use; post_show_sliced makes the same
    // test when the button is pressed.
    std::optional<fs::path> output = job.output_file();
    body += "<h2>Send it to the printer</h2>\n<p>The printable file is ready: <strong>" +
            esc(output ? output->string() : std::string("(missing)")) + "</strong></p>\n" +
            button_form("/project/show-sliced", "Show the file in File Explorer", {}, "", std::nullopt, "btn-show-sliced") +
            "\n<p class=\"hint\">Each slice gets its own folder under the project's sliced folder; the newest " +
            std::to_string(slicing::KEEP_RUNS) + " are kept.</p>\n";
  }
  body += BACK_LINKS;
  return page(title, body, {.msg = msg, .project = file});
}

// Passed to the engine by post_slice as the job's callback. It works from the file name and the
// job alone and needs neither the request's Handler nor the session.
void log_finish(const std::string& file, const SliceJob& job) {
  const SliceReport report = job.report();
  switch (job.status()) {
    case SliceJob::Status::done:
      stores::diagnostics::log("Slice finished on " + file + " in " + std::to_string(job.elapsed()) + " s: " +
                              slicing::friendly_duration(report.total_time_s) + " print time, " +
                              one_decimal(report.total_grams) + " g, " + std::to_string(report.warnings.size()) +
                              " warning(s)");
      break;
    case SliceJob::Status::failed:
    case SliceJob::Status::timeout: {
      // Both choices are strings inside the local report, so the reference stays valid without a
      // copy. Unlike the report page there is no fallback sentence: with both empty, the log line
      // ends after the colon.
      const std::string& problem = !report.error_string.empty() ? report.error_string : report.problem;
      stores::diagnostics::log("Slice " + job.status_name() + " on " + file + " after " + std::to_string(job.elapsed()) +
                              " s: " + problem);
      break;
    }
    default:
      break;  // a cancel is logged by the action that cancelled
  }
}

// The pre-flight warnings, or nothing for a backend without them. A failure of the checks is
// logged and said in the section: it never turns the page into a problem page.
std::string warnings_section(const backends::SlicerBackend& backend, const project::ProjectSession& session) {
  // The pre-flight checker is a pointer that may be null for a backend; the section, heading
  // included, is then left out.
  if (!backend.preflight) return "";
  std::string html =
      "<h2>Warnings before slicing</h2>\n<p>Checked by Tolvane from your settings and the objects' real shapes, before "
      "any slicing time is spent. A warning never stops you - you decide.</p>\n";
  // Declared outside the try block because the lists are still needed after it.
  analysis::Preflight found;
  try {
    found = backend.preflight->warnings(session);
  } catch (const std::exception& error) {
    stores::diagnostics::log_exception("the warnings before slicing", error);
    return html + "<p>Tolvane could not run these checks this time; the Diagnostics page has the details.</p>\n";
  }
  // Warnings and unchecked objects can both appear. The "Nothing to warn about" sentence needs
  // both lists empty, because it speaks for every object and cannot do so while one of them went
  // unread.
  if (!found.warnings.empty()) {
    html += "<ul class=\"warnings\">\n";
    for (const analysis::Warning& warning : found.warnings) html += "<li>" + esc(warning.text) + "</li>\n";
    html += "</ul>\n";
  } else if (found.unchecked.empty()) {
    html += "<p>Nothing to warn about: supports match the overhangs, nothing would be hit when printing one object at "
            "a time, and every object stands firmly on the plate within the printer's height.</p>\n";
  }
  if (!found.unchecked.empty())
    html += "<p>Not checked, because Tolvane could not read their shape from the file: " +
            esc(text::join_names(found.unchecked)) + ".</p>\n";
  return html;
}

}  // namespace

bool cancel_running_slice(Handler& handler, const std::string& why) {
  // Takes the job out of the shared state, so pages that look there afterwards find none. A job
  // that had already ended is dropped as well, though the function then returns false. The local
  // pointer keeps the job alive through the cancel and the wait.
  std::shared_ptr<SliceJob> job = handler.state().slice_job.exchange(nullptr);
  if (!job || job->status() != SliceJob::Status::running) return false;
  job->cancel();
  job->wait(std::chrono::seconds(5));
  // `why` is joined on directly, so a caller's text has to begin with its own space or
  // punctuation.
  stores::diagnostics::log("Slice cancelled" + why);
  return true;
}

void get_send_page(Handler& h, project::ProjectSession& session) {
  const std::string file = file_name(session);
  const std::size_t staged = session.pending()->size();
  // The engine reads the project file from disk, so staged changes would be missing from the
  // print. The page offers the review step instead of the slice form until nothing is pending.
  if (staged > 0) {
    std::string body = "<h1>Save before slicing</h1>\n<p>You have " + std::to_string(staged) + " staged " +
                       (staged == 1 ? "change" : "changes") +
                       " that are not in the file yet. Save them first, then slice.</p>\n"
                       "<p class=\"actions\"><a class=\"button primary\" href=\"/project/review\">Review changes</a>\n"
                       "<a class=\"button\" href=\"/project/quality\">Back to editing</a></p>\n";
    h.send_html(page("Save before slicing", body, {.msg = h.msg(), .project = file}));
    return;
  }
  const std::string slicer = backends::slicer_display_name(h.config());
  std::string body =
      "<h1>Slice and send</h1>\n<p>Your project is saved and verified, with your settings inside the file.</p>\n" +
      warnings_section(backends::backend_for(h.config()), session) + "<h2>Slice here in Tolvane</h2>\n<p>Tolvane runs " +
      esc(slicer) +
      "'s slicing engine invisibly and reads the result back to you in words: print time, filament use, warnings - plus "
      "a printable file, ready to send.</p>\n<form method=\"post\" action=\"/project/slice\">\n";
  std::vector<project::Plate> plates = session.plates();
  // The choice is drawn only when there is more than one plate. Otherwise the form posts no
  // "plate" field and post_slice falls back to 0, all plates.
  if (plates.size() > 1) {
    body += "<fieldset><legend>Which plate to slice</legend>\n<label class=\"radio-row\"><input type=\"radio\" "
            "name=\"plate\" value=\"0\" checked> All plates</label>\n";
    for (const project::Plate& plate : plates) {
      const std::size_t n = plate.object_ids.size();
      body += "<label class=\"radio-row\"><input type=\"radio\" name=\"plate\" value=\"" + esc(plate.id) + "\"> Plate " +
              esc(plate.id) + " (" + std::to_string(n) + (n == 1 ? " object" : " objects") + ")</label>\n";
    }
    body += "</fieldset>\n";
  }
  body += "<button type=\"submit\" class=\"primary\" id=\"btn-slice-now\">Slice now</button>\n</form>\n"
          "<p class=\"actions\"><a class=\"button\" href=\"/project/quality\">Back to editing</a></p>\n";
  h.send_html(page("Slice and send", body, {.msg = h.msg(), .project = file}));
}

// The checks run before anything is started or stored: staged changes, a stale file, a slice
// already running, a missing program, a backend without an engine. The first three redirect to a
// page where the user can act; the last two throw a ProjectError. The staged check repeats the one
// in get_send_page because a form drawn earlier can be posted after new changes were staged.
void post_slice(Handler& h, project::ProjectSession& session) {
  if (!session.pending()->empty()) {
    h.redirect("/project/send");
    return;
  }
  const std::string slicer = backends::slicer_display_name(h.config());
  // The engine would slice what is on disk now, while the pages still show the settings read
  // earlier, so the user is asked to reload and look again first.
  if (session.is_stale()) {
    h.redirect("/project/quality",
                "The project file changed on disk after Tolvane read it - probably saved from " + slicer +
                    ". Reload the file from disk (the warning on this page has the button) and check the settings "
                    "before slicing.");
    return;
  }
  // The state holds one job. Storing a new one over a running slice would leave the progress feed
  // and the cancel button with no way to reach the old one.
  if (std::shared_ptr<SliceJob> job = h.state().slice_job.get(); job && job->status() == SliceJob::Status::running) {
    h.redirect("/project/slicing", "Slicing is already running.");
    return;
  }
  const backends::SlicerBackend& backend = backends::backend_for(h.config());
  // A setting that is missing or not text becomes an empty path and ends in the same message as a
  // path with no file behind it.
  auto configured = h.config().find("slicer_exe");
  const std::string exe = configured != h.config().end() && configured->is_string() ? configured->get<std::string>() : "";
  std::error_code error;
  // The error_code overload reports a file system error as false instead of throwing, so an
  // unreadable path also gets the Settings page message.
  if (exe.empty() || !fs::is_regular_file(exe, error))
    throw ProjectError("The slicer program was not found at the configured path. Check it on the Settings page.");
  if (!backend.engine)
    throw ProjectError("Slicing inside Tolvane is not available for " + slicer +
                       " in this version. Open the project in " + slicer + " to slice it there.");
  // A "plate" value that is missing or not a whole number becomes 0, so the whole project is
  // sliced; "2" slices plate 2.
  const int plate = static_cast<int>(text::whole_number(h.field("plate", "0"), 6).value_or(0));
  const std::string file = file_name(session);
  // The file name is captured by value because the callback can run after this request has
  // returned, when its local variables are gone.
  h.state().slice_job.set(backend.engine->start_slice(exe, session.path(), plate,
                                                      [file](const SliceJob& job) { log_finish(file, job); }));
  stores::diagnostics::log("Slice started on " + file + " (" + plate_words(plate) + ")");
  // Answering the post with a redirect means that reloading the progress page does not start
  // another slice.
  h.redirect("/project/slicing");
}

void get_slicing_page(Handler& h, project::ProjectSession& session, const SliceJob& job) {
  // Once the job has ended, any message for the user is carried over to the report page rather
  // than lost in the redirect.
  if (job.status() != SliceJob::Status::running) {
    h.redirect("/project/slice-report", h.msg().value_or(""));
    return;
  }
  const std::string file = file_name(session);
  // The aria-live attribute makes screen readers speak the line when its text changes. The "Check
  // progress now" link simply loads the page again, so progress can be followed, and the report
  // reached, by hand as well.
  std::string body = "<h1>Slicing</h1>\n<p>" + esc(file) + " (" + plate_words(job.plate()) +
                     ") is being sliced by the slicer's own engine, invisibly. A single small model takes under a "
                     "minute; a full plate can take several. This page announces progress by itself and moves to the "
                     "report when the slice ends.</p>\n<p id=\"slice-line\" aria-live=\"polite\">" +
                     esc(job.describe()) + "</p>\n" +
                     button_form("/project/slice-cancel", "Cancel slicing", {}, "", std::nullopt, "btn-slice-cancel") +
                     "\n<p><a class=\"button\" href=\"/project/slicing\">Check progress now</a></p>\n";
  h.send_html(page("Slicing", body, {.msg = h.msg(), .project = file}));
}

// Answers a poll with JSON. With no job the reply holds the status "none" and no other key.
// Otherwise "next" is null while the slice runs and the report's address once it has ended, which
// tells the page when to move on.
void get_slice_feed(Handler& h) {
  std::shared_ptr<SliceJob> job = h.state().slice_job.get();
  if (!job) {
    h.send_json({{"status", "none"}});
    return;
  }
  const bool running = job->status() == SliceJob::Status::running;
  h.send_json({{"status", job->status_name()},
                {"elapsed", job->elapsed()},
                {"text", job->describe()},
                {"next", running ? Json(nullptr) : Json("/project/slice-report")}});
}

void post_slice_cancel(Handler& h, project::ProjectSession& session) {
  // Unlike cancel_running_slice, this leaves the job in the state, because the report page it
  // redirects to needs the job to say that slicing was cancelled.
  std::shared_ptr<SliceJob> job = h.state().slice_job.get();
  if (!job || job->status() != SliceJob::Status::running) {
    h.redirect("/project/send", "Nothing is being sliced right now.");
    return;
  }
  job->cancel();
  // Gives the job up to five seconds to stop before the redirect. If it were still running,
  // get_slice_report would send the user back to the progress page.
  job->wait(std::chrono::seconds(5));
  stores::diagnostics::log("Slice cancelled on " + file_name(session));
  h.redirect("/project/slice-report", "Slicing cancelled.");
}

void get_slice_report(Handler& h, project::ProjectSession& session, const SliceJob& job) {
  if (job.status() == SliceJob::Status::running) {
    h.redirect("/project/slicing");
    return;
  }
  h.send_html(render_report(session, job, h.msg()));
}

void post_show_sliced(Handler& h, project::ProjectSession&) {
  std::shared_ptr<SliceJob> job = h.state().slice_job.get();
  // No job at all and a job without an output file, such as a cancelled one, both end in the same
  // advice to slice first.
  std::optional<fs::path> file = job ? job->output_file() : std::nullopt;
  if (!file) {
    h.redirect("/project/send", "There is no sliced file yet - slice first.");
    return;
  }
  // When the file manager does not open, the message spells out the full path so that the user can
  // still find the file.
  if (!h.effects().show_file(file->string())) {
    h.redirect("/project/slice-report", "Problem: The file manager could not be opened. The file is " + file->string());
    return;
  }
  h.redirect("/project/slice-report", "Opened File Explorer with " + file->filename().string() +
                                           " selected - Alt+Tab to it. Copy the file from there to wherever the "
                                           "printer reads it from.");
}

}  // namespace tolvane::web
