#include "window_present.hpp"

#include <gdk/gdk.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

namespace framework::detail {

namespace {

// The X server time of the user's launch, which an X11 startup id carries after its last "_TIME".
guint32 launch_time_of(const std::string& startup_id) {
    const std::size_t at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    const char* digits = startup_id.c_str() + at + 5;
    char* end = nullptr;
    const unsigned long long stamp = std::strtoull(digits, &end, 10);
    return end != digits && stamp <= G_MAXUINT32 ? static_cast<guint32>(stamp) : GDK_CURRENT_TIME;
}

}  // namespace

void present_window(GtkWindow* window, const std::string& startup_id) {
    if (startup_id.empty()) {
        gtk_window_present_with_time(window, gtk_get_current_event_time());
        return;
    }
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // The next present activates the window with the display's token.
        gdk_wayland_display_set_startup_notification_id(display, startup_id.c_str());
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return;
    }
#endif
    // On X11 the id goes on the window (_NET_STARTUP_ID) and its time becomes the window's user time,
    // which the window manager weighs against the focused window's; the launch's notification ends.
    gtk_window_set_startup_id(window, startup_id.c_str());
    gtk_window_present_with_time(window, launch_time_of(startup_id));
}

}  // namespace framework::detail
