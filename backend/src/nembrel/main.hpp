// main.hpp — the HTTP application of the service: its title, who may call it, and its routes.
#pragma once

#include "http/server.hpp"
#include "nembrel/config.hpp"
#include "nembrel/jobs.hpp"
#include "nembrel/media.hpp"
#include "nembrel/transcription.hpp"
#include "util/run_record.hpp"

#include <array>
#include <memory>
#include <string_view>

namespace nembrel {

inline constexpr std::string_view kAppTitle = "Halvex Nembrel";

// The page's development server and the three origins the desktop shell's web view serves the page from.
inline constexpr std::array<std::string_view, 5> kAllowedOrigins = {
    "http://localhost:8933", "http://127.0.0.1:8933", "nembrel://localhost", "http://nembrel.localhost",
    "https://nembrel.localhost"};

// The application with the health route and the cross-origin rule, without the job routes.
http::Application make_application();

// The service's long-lived parts, made in this order and kept for the life of the process. It must
// outlive the event loop that serves `app`: job tasks and open streams refer to the job manager.
struct Service {
    explicit Service(const Settings& settings);

    const Settings& settings;
    // Made first: what an earlier, killed run left is removed before any job of this run starts.
    std::unique_ptr<RunRecord> run_record;
    OpenAITranscriber transcriber;
    MediaSourceService media_service;
    TranscriptionJobManager job_manager;
    http::Application app;
};

}  // namespace nembrel
