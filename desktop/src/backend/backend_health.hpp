// backend_health.hpp — the readiness probe: knocks at the backend's health route until it answers 200.
#pragma once

#include <chrono>
#include <cstdint>

#include "framework/result.hpp"

namespace shell {

// How long the probe waits after a refused or unready attempt; the startup task waits for the first
// listener no longer than this, since a failed first knock would cost exactly this pause.
inline constexpr std::chrono::milliseconds kProbeRetryPause{250};

// Blocks its thread for up to about 46 seconds: one raw HTTP/1.1 request to "/api/health" on
// 127.0.0.1:`port` per attempt, 250 ms apart, until a reply begins with "HTTP/1.1 200". Fails only with
// "Backend did not start within 45 seconds." once the limit has passed.
framework::Result<void> wait_for_backend_health(std::uint16_t port);

}  // namespace shell
