// From a saved project to a printable file: the Slice and send page, starting a slice, the
// progress page and its status feed, cancelling, the report in words, and showing the sliced file.
#pragma once

#include <string>

namespace tolvane::project {
class ProjectSession;
}
namespace tolvane::slicing {
class SliceJob;
}

namespace tolvane::web {

class Handler;

void get_send_page(Handler& handler, project::ProjectSession& session);
void post_slice(Handler& handler, project::ProjectSession& session);
// The two pages of the newest slice: progress while it runs, then the report.
void get_slicing_page(Handler& handler, project::ProjectSession& session, const slicing::SliceJob& job);
void get_slice_report(Handler& handler, project::ProjectSession& session, const slicing::SliceJob& job);
void get_slice_feed(Handler& handler);
void post_slice_cancel(Handler& handler, project::ProjectSession& session);
void post_show_sliced(Handler& handler, project::ProjectSession& session);

// Cancels a running slice (waiting up to five seconds for it) and clears the job; true when one
// was running. `why` ends the log line: "Slice cancelled{why}".
bool cancel_running_slice(Handler& handler, const std::string& why);

}  // namespace tolvane::web
