// Local TCP ports: asking whether one is taken, and how a server holds one.
#pragma once

namespace tolvane::platform {

// True when something accepts a TCP connection on 127.0.0.1 at `port`.
bool something_listens_on(int port);

// Socket options for a listening socket: it may bind its port again at once while connections of
// an earlier run linger in TIME_WAIT, yet no second server can bind the same port beside it.
void hold_port_exclusively(int socket);

// Lets up to the system's maximum of connections wait to be accepted on a listening socket. A
// page opens its stylesheet, scripts and polls at once; a short queue drops the surplus and the
// browser retries them only after a second or three.
void widen_listen_queue(int socket);

}  // namespace tolvane::platform
