// loopback.hpp — sockets on 127.0.0.1 for the shell's unit tests: the peers of the heartbeat and of the
// readiness probe.
#pragma once

#include <chrono>
#include <cstdint>

namespace shell_test {

// A socket bound to 127.0.0.1 and `port` but not listening, or with 0 bound to a free port the system
// picks; `port` is set to the port it is bound to. When either cannot be had the test fails and -1
// comes back.
int bind_loopback(std::uint16_t& port);

// A listening socket on 127.0.0.1 and `port`, or with 0 on a free port the system picks at once;
// `port` is set to the port it listens on. When the port cannot be had the test fails and -1 comes
// back. With an `accept_tick`, each accept gives up after that long, so a serving loop can look
// whether it should stop.
int listen_on_loopback(std::uint16_t& port, std::chrono::milliseconds accept_tick = {});

// A connected socket to 127.0.0.1 and `port`, or -1 when the connection is refused.
int connect_to(std::uint16_t port);

// A loopback port that was free a moment ago and is not listened on: only for a peer that must refuse
// connections before it starts listening there.
std::uint16_t unused_port();

}  // namespace shell_test
