#include "nembrel/main.hpp"

namespace nembrel {

namespace {

http::awaitable<void> health(http::Exchange& exchange, const http::PathParams&) {
    co_await exchange.respond(http::json_response(200, R"({"status": "ok"})"));
}

}  // namespace

http::Application make_application() {
    http::Application app{
        std::string(kAppTitle), {}, http::AccessPolicy({kAllowedOrigins.begin(), kAllowedOrigins.end()})};
    app.router.add("GET", "/api/health", health);
    return app;
}

}  // namespace nembrel
