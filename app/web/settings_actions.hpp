// What the settings editor's forms do: stage the changes a tab, one setting's page, the Review
// page or a question page posts, and answer with where to go and what to say.
#pragma once

#include <string>
#include <string_view>

#include "project/settings_catalog.hpp"

namespace tolvane::project {
class ProjectSession;
}

namespace tolvane::web {

class Handler;

void post_curated(Handler& handler, project::ProjectSession& session, const project::CatalogTab& tab);
void post_setting(Handler& handler, project::ProjectSession& session, std::string_view key);
void post_discard(Handler& handler, project::ProjectSession& session);
void post_infill_answer(Handler& handler, project::ProjectSession& session);
void post_unit_answer(Handler& handler, project::ProjectSession& session);

// Redirects after a staging post: to a question page when the staged values raise one, else to
// `target`, with the message of `staged_msg`.
void staged_redirect(Handler& handler, const project::ProjectSession& session, std::string_view target,
                      std::size_t staged);
std::string staged_msg(std::size_t staged, const project::ProjectSession& session, bool advice);

}  // namespace tolvane::web
