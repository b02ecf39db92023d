// The framework side of bench/shell-page: one window "main" on the embedded benchmark page; prints
// "PAINTED <monotonic µs>" when the page says its first frame after the load is on screen.
#include "app_context.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"

#include <glib.h>

#include <cstdio>

int main() {
    auto context = app_config::build_app_context();
    if (!context.ok()) return 101;
    framework::AppBuilder builder;
    builder
        .invoke_handler([](framework::Invoke& call) {
            if (call.command != "painted") return false;
            std::printf("PAINTED %lld\n", static_cast<long long>(g_get_monotonic_time()));
            std::fflush(stdout);
            call.responder.resolve(nullptr);
            return true;
        })
        .setup([](framework::AppHandle& app) -> framework::Result<void> {
            auto window = framework::WindowBuilder(app, "main", "index.html").inner_size(1100, 640).build();
            if (!window.ok()) return framework::fail(window.error());
            return {};
        });
    auto app = builder.build(std::move(context.value()));
    if (!app.ok()) return 2;
    app.value().run([](framework::AppHandle&, framework::RunEvent&) {});
}
