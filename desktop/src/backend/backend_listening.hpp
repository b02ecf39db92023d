// backend_listening.hpp — whether something listens on a TCP port yet, read from the kernel's socket
// table without connecting, so that the readiness probe's first knock can wait for it.
#pragma once

#include <cstdint>
#include <string_view>

namespace shell {

// True when `table` (the text of /proc/net/tcp) holds a socket in the LISTEN state on `port`.
bool table_has_listener(std::string_view table, std::uint16_t port);

// True when a socket of this network namespace listens on TCP `port`; false when the table cannot be read.
bool port_has_listener(std::uint16_t port);

}  // namespace shell
