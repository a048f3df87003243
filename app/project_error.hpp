// The one exception whose message a user reads, and its kinds.
//
// A ProjectError is thrown where the problem is found, with plain words that say what to do next,
// and caught at the route boundary (the Problem page, or "Problem: ..." after a post) or at the
// top of a background job (turned into its status). Any other exception is a bug.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvane {

class ProjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No backend serves the configured slicer, or it lacks what was asked of it.
class BackendError : public ProjectError {
 public:
  using ProjectError::ProjectError;
};

// The motion guard turned a printer command down.
class Refused : public ProjectError {
 public:
  using ProjectError::ProjectError;
};

// The user cancelled a new-project build.
class BuildCancelled : public ProjectError {
 public:
  using ProjectError::ProjectError;
};

// The printer is busy with something else.
class Busy : public ProjectError {
 public:
  using ProjectError::ProjectError;
};

// The printer does not know the file or job asked for.
class NotFound : public ProjectError {
 public:
  using ProjectError::ProjectError;
};

}  // namespace tolvane
