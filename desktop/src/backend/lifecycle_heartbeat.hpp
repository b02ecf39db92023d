// lifecycle_heartbeat.hpp — the shell's end of the lifecycle socket, the backend's only sign of life.
#pragma once

namespace shell {

// Accepts the first connection on `listener` (a listening loopback socket, owned from here on) and sends
// it one 0x00 byte a second until a send fails; then closes the connection and the listener. An accept
// that fails ends it at once. Never reads the connection and reports nothing: it is a thread's body.
void serve_lifecycle_heartbeat(int listener);

}  // namespace shell
