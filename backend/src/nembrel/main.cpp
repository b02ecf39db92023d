/*
 * Answers the health check and assembles the service from its parts. Service builds the media and
 * job layers on one Settings object, then adds the job routes to the application that
 * make_application returns.
 */
#include "nembrel/main.hpp"

#include "nembrel/routes.hpp"
#include "nembrel/schemas.hpp"
#include "nembrel/work_files.hpp"

#include <boost/json/serialize.hpp>

namespace nembrel {

namespace {

http::awaitable<void> health(http::Exchange& exchange, const http::PathParams&) {
    // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
    http::Response reply = http::json_response(200, boost::json::serialize(HealthOut{"ok"}.to_json()));
    co_await exchange.respond(std::move(reply));
}

}  // namespace

http::Application make_application() {
    http::Application app{
        std::string(kAppTitle), {}, http::AccessPolicy({kAllowedOrigins.begin(), kAllowedOrigins.end()})};
    app.router.add("GET", "/api/health", health);
    return app;
}

// Members are initialised in the order main.hpp declares them, whatever the order here. Each uses
// earlier ones, so moving a declaration could hand out a part not yet made.
Service::Service(const Settings& settings_in)
    : settings(settings_in),
      run_record(start_run_record(settings)),
      transcriber(settings, {}, run_record.get()),
      media_service(settings, transcriber, run_record.get()),
      job_manager(settings, media_service),
      app(make_application()) {
    register_transcription_routes(app.router, media_service, job_manager);
}

}  // namespace nembrel
