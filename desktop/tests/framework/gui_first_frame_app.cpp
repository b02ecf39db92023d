// A window opened as the shell opens its own: after the setup step, from another thread, once WebKit's
// web process is already up (the shell's readiness probe gives it that time). The main loop's longest
// stall from the moment the window is asked for until three seconds later is printed as
// "LONGEST_STALL_MS <ms>", and "VIEW_DRAWN" once the window's web view has drawn, for the driver to check.
//   nembrel_gui_first_frame_app <page of the fixture>
#include "fixture_context.hpp"
#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/window.hpp"
#include "native_window.hpp"

#include <glib.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr guint kTickMs = 10;
constexpr gint64 kWatchUs = 3'000'000;

// The worst gap between the ticks of a 10 ms timeout: how long the main loop did not turn.
struct StallWatch {
    gint64 started = 0;
    gint64 last = 0;
    gint64 longest = 0;
};

gboolean tick(gpointer data) {
    auto& watch = *static_cast<StallWatch*>(data);
    const gint64 now = g_get_monotonic_time();
    if (now - watch.last > watch.longest) watch.longest = now - watch.last;
    watch.last = now;
    if (now - watch.started < kWatchUs) return G_SOURCE_CONTINUE;
    std::printf("LONGEST_STALL_MS %lld\n", static_cast<long long>(watch.longest / 1000));
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean on_view_drawn(GtkWidget* view, cairo_t*, gpointer) {
    std::printf("VIEW_DRAWN\n");
    std::fflush(stdout);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_view_drawn), nullptr);
    return FALSE;
}

void open_window(framework::AppHandle app, std::string page) {
    static StallWatch watch;
    watch.started = watch.last = g_get_monotonic_time();
    g_timeout_add(kTickMs, tick, &watch);
    std::thread([app, page] {
        auto window = framework::WindowBuilder(app, "main", page).title("First frame").build();
        if (!window.ok()) {
            std::fprintf(stderr, "window: %s\n", window.error().c_str());
            app.exit(1);
            return;
        }
        app.run_on_main_thread([app] {
            auto found = app.core()->windows.find("main");
            if (found != app.core()->windows.end())
                g_signal_connect_after(found->second->web_view, "draw", G_CALLBACK(on_view_drawn), nullptr);
        });
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto context = fixture::fixture_context();
    if (!context.ok()) {
        std::fprintf(stderr, "context: %s\n", context.error().c_str());
        return 101;
    }
    static const std::string page = argv[1];
    framework::AppBuilder builder;
    builder.on_window_event([](framework::Window&, const framework::WindowEvent& event) {
        if (event.kind == framework::WindowEventKind::CloseRequested) std::printf("CLOSE\n");
    });
    auto app = builder.build(std::move(context.value()));
    if (!app.ok()) {
        std::fprintf(stderr, "failed to build: %s\n", app.error().c_str());
        return 2;
    }
    app.value().run([](framework::AppHandle& running, framework::RunEvent& run_event) {
        if (run_event.kind != framework::RunEventKind::Ready) return;
        // Ready comes once the web process is on its way; the window is asked for once it serves.
        WebKitWebView* warm = running.core()->warm_view;
        if (!warm) {
            std::fprintf(stderr, "no web process was started ahead of the window\n");
            running.exit(1);
            return;
        }
        static framework::AppHandle handle = running;
        g_signal_connect(warm, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer) {
                             if (load == WEBKIT_LOAD_FINISHED) open_window(handle, page);
                         }),
                         nullptr);
    });
}
