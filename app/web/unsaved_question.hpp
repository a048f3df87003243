// The question before staged changes would be dropped: opening another project or closing this
// one with changes staged asks first, on a page of its own, whether to save them, discard them or
// go back. Saving is the recommended answer and takes the focus.
#pragma once

#include <string>

namespace tolvane::project {
class ProjectSession;
}

namespace tolvane::web {

class Handler;

// When the open project has staged changes, redirects to the question about `then` ("open" the
// project at `path`, or "close") and returns true; false when nothing would be lost.
bool ask_before_dropping_changes(Handler& handler, const std::string& then, const std::string& path = "");

// GET /project/unsaved?then=...&path=...
void get_unsaved_question(Handler& handler, project::ProjectSession& session);
// POST /project/unsaved-answer: answer=save or discard, then the opening or closing asked about.
void post_unsaved_answer(Handler& handler, project::ProjectSession& session);

// Closes the open project (cancelling its running slice) and goes home; `note` opens the message.
void close_project(Handler& handler, project::ProjectSession& session, const std::string& note = "");

}  // namespace tolvane::web
