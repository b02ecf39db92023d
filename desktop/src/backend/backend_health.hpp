// backend_health.hpp — the readiness probe: knocks at the backend's health route until it answers 200.
#pragma once

#include <cstdint>

#include "framework/result.hpp"

namespace shell {

// Blocks its thread for up to about 46 seconds: one raw HTTP/1.1 request to "/api/health" on
// 127.0.0.1:`port` per attempt, 250 ms apart, until a reply begins with "HTTP/1.1 200". Fails only with
// "Backend did not start within 45 seconds." once the limit has passed.
framework::Result<void> wait_for_backend_health(std::uint16_t port);

}  // namespace shell
