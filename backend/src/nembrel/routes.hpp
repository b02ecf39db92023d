// routes.hpp — the six HTTP routes through which clients create, list and follow transcription jobs and
// fetch a finished transcript.
#pragma once

#include "http/router.hpp"

namespace nembrel {

class MediaSourceService;
class TranscriptionJobManager;

// Adds the routes under /api/transcriptions; both services must outlive the router.
void register_transcription_routes(http::Router& router, MediaSourceService& media_service,
                                   TranscriptionJobManager& job_manager);

}  // namespace nembrel
