// Opening a project: from the Files page, the recent list, the folder watcher's find and a
// finished build.
#pragma once

#include <string>

namespace tolvane::web {

class Handler;

// Opens the project at `path` with the configured slicer's backend, makes it the open project
// (dropping the one before, with its staged changes, only once the new one has been read), puts it
// at the top of the recent list and redirects into the editor with its summary and notes; `note`,
// when given, opens the message. Throws ProjectError, and then the open project stays as it was.
void open_project(Handler& handler, const std::string& path, const std::string& note = "");

}  // namespace tolvane::web
