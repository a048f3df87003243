// How many files, sockets included, the process may hold open. The usual soft limit of 1,024 is
// far below what the system allows, and a server that runs out of descriptors stops answering
// everyone: the limit is raised to the hard one before serving.
#pragma once

#include <cstddef>

namespace tolvane::platform {

// Raises the soft limit on open descriptors to the hard limit (where the system has one) and
// returns the limit in force afterwards.
std::size_t raise_open_file_limit();

}  // namespace tolvane::platform
