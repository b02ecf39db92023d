/*
 * Runs window operations on the GTK main loop for callers that hold only a handle. A Window keeps
 * the core and a label, so with_native looks the label up afresh on each call, runs the action
 * there and blocks until it has finished. WindowBuilder gathers settings first, and build creates
 * the native window through the same blocking hop. Errors travel back as Result values.
 */
#include "framework/window.hpp"

#include "native_window.hpp"
#include "window_present.hpp"

namespace framework {

namespace {

// Runs `action` on the window's native side on the main loop, and waits for its outcome.
Result<void> with_native(const std::shared_ptr<detail::AppCore>& core, const std::string& label,
                         std::function<Result<void>(detail::NativeWindow&)> action) {
    // Starts as a failure, so a label missing from the map needs no branch of its own: only a
    // found window overwrites it.
    Result<void> outcome = fail("the window \"" + label + "\" is gone");
    Result<void> ran = detail::run_on_main_and_wait(core, [&] {
        if (auto found = core->windows.find(label); found != core->windows.end())
            outcome = action(*found->second);
    });
    // Checked first, because after a failed hop the outcome may still hold its initial "is gone"
    // text, which would hide the real error.
    if (!ran.ok()) return ran;
    return outcome;
}

}  // namespace

Result<void> Window::unminimize() const {
    return with_native(core_, label_, [](detail::NativeWindow& w) -> Result<void> {
        gtk_window_deiconify(w.window);
        return {};
    });
}

Result<void> Window::show() const {
    return with_native(core_, label_, [](detail::NativeWindow& w) -> Result<void> {
        gtk_widget_show(GTK_WIDGET(w.window));
        return {};
    });
}

Result<void> Window::set_focus(std::string startup_id) const {
    return with_native(core_, label_, [&startup_id](detail::NativeWindow& w) -> Result<void> {
        detail::present_window(w.window, startup_id);
        return {};
    });
}

Result<void> Window::center() const {
    return with_native(core_, label_, [](detail::NativeWindow& w) -> Result<void> {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (!native) return fail("the window is not on screen");
        GdkDisplay* display = gdk_window_get_display(native);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) return fail("no monitor to centre the window on");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        // Half the spare space goes on each side, counted from the work area's own origin: an
        // 800x600 window in a 1920x1053 area at (0, 27) moves to (560, 253).
        gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return {};
    });
}

WindowBuilder::WindowBuilder(AppHandle app, std::string label, std::string app_page)
    : app_(std::move(app)), label_(std::move(label)), app_page_(std::move(app_page)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(int width, int height) {
    inner_size_ = {width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
    min_inner_size_ = std::make_pair(width, height);
    return *this;
}

Result<Window> WindowBuilder::build() {
    const auto& core = app_.core();
    Result<void> built = fail("the window was not built");
    Result<void> ran = detail::run_on_main_and_wait(core, [&] {
        auto made =
            detail::create_native_window(core, label_, title_, inner_size_, min_inner_size_, app_page_);
        // Only success or the error text leaves the lambda; the Window returned below needs just
        // the core and the label.
        built = made.ok() ? Result<void>() : Result<void>(fail(made.error()));
    });
    if (!ran.ok()) return fail(ran.error());
    if (!built.ok()) return fail(built.error());
    return Window(core, label_);
}

}  // namespace framework
