// service_fixture.hpp — the whole service running in the fuzzer's own process, on loopback.
#pragma once

namespace nembrel::fuzzing {

// Starts the service once (artifacts in a fresh temporary directory, no tools, no reachable transcription
// service) on its own thread and answers its port.
int start_service();

}  // namespace nembrel::fuzzing
