// Asking whether a local port is taken.
#pragma once

namespace tolvane::platform {

// True when something accepts a TCP connection on 127.0.0.1 at `port`.
bool something_listens_on(int port);

}  // namespace tolvane::platform
