/*
 * Builds the whole HTML of the pages shown when a request fails or is turned away. Each function
 * only returns text: the caller sets the status and writes the log entry that some of these pages
 * mention. The page for a status takes its middle words from the same function that supplies the
 * short reason for the log, so the two agree.
 */
#include "web/error_pages.hpp"

#include "web/page_shell.hpp"

namespace tolvane::web {

// The message can quote outside text such as a file name, so it goes through esc before it joins
// the markup.
std::string problem_page(std::string_view message) {
  std::string body = "<h1>Problem</h1>\n<p>" + esc(message) + "</p>\n<p><a href=\"/\">Home</a></p>";
  return page("Problem", body);
}

// The activity completes the sentence after "while", so it must be a phrase such as "showing a
// page".
std::string unexpected_problem_page(std::string_view activity) {
  std::string body =
      "<h1>Unexpected problem</h1>\n"
      "<p>Tolvane hit an internal error while " + esc(activity) +
      ". This is a bug in Tolvane, not a mistake on your part.</p>\n"
      "<p>Your project file on disk was not changed by this - changes are only ever written when a save "
      "reports success.</p>\n"
      "<p>The technical details were written to the diagnostics log, so the problem can be reported and "
      "fixed.</p>\n"
      "<p><a href=\"/diagnostics\">Open the diagnostics page</a></p>\n"
      "<p><a href=\"/\">Home</a></p>";
  return page("Unexpected problem", body);
}

std::string refusal_page() {
  std::string body =
      "<h1>Request refused</h1>\n"
      "<p>Tolvane only accepts requests from its own window. This one arrived from somewhere else - "
      "typically another website open in a browser trying to reach Tolvane on this computer - so nothing "
      "was done.</p>\n"
      "<p>If you were using Tolvane normally when you saw this, open it again from the Start menu; the "
      "attempt was recorded on the Diagnostics page.</p>";
  return page("Request refused", body);
}

// The 16 MiB is written out here and must change together with MAX_BODY_BYTES.
std::string too_large_page() {
  std::string body =
      "<h1>Request refused</h1>\n"
      "<p>This request was larger than Tolvane accepts (16 MiB), so nothing was done.</p>\n"
      "<p>The attempt was recorded on the Diagnostics page.</p>\n"
      "<p><a href=\"/\">Home</a></p>";
  return page("Request refused", body);
}

// Each reason is set inside a sentence, after a colon and before a full stop, so it starts in
// lower case and ends without punctuation.
std::string request_refused_reason(int status) {
  switch (status) {
    case 414: return "its address is longer than 8 KB";
    case 413: return "it is larger than Tolvane accepts";
    case 431: return "its headers are too large";
    case 400: return "it is not a request Tolvane can read";
    case 408: return "its request did not arrive in time";
    case 503: return "too many connections are open at once; try again in a moment";
    default: return "it could not be answered";
  }
}

// For 408 the sentence reads "did not carry out this request: its request did not arrive in time.
// Nothing was changed."
std::string request_refused_page(int status) {
  std::string body = "<h1>Request refused</h1>\n<p>Tolvane did not carry out this request: " +
                     request_refused_reason(status) +
                     ". Nothing was changed.</p>\n"
                     "<p>The attempt was recorded on the Diagnostics page.</p>\n"
                     "<p><a href=\"/\">Home</a></p>";
  return page("Request refused", body);
}

}  // namespace tolvane::web
