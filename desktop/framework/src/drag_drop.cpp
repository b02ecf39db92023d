// Native file drops on the web view. WebKitGTK does nothing with files dropped into a page, so drags
// that carry text/uri-list are taken here, before the web view's own handlers, and reach the page as
// the events "drag-drop:enter" {paths, remote, position}, "drag-drop:over" {position},
// "drag-drop:leave" and "drag-drop:drop" {paths, remote, position}. Every local path of a drop goes to
// the page as path_json writes it; the files that have no local path go in `remote`, so the page can
// tell the user which ones it could not take. A uri-list that holds no file at all (a link dragged from
// a browser) is no file drag: it is refused, and the page hears nothing of it. Drags without a uri-list
// (text) stay the page's own.
#include "dropped_uris.hpp"
#include "native_window.hpp"
#include "path_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace framework::detail {

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool carries_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    return false;
}

boost::json::object position_of(const NativeWindow& window) {
    return {{"x", window.drag.x}, {"y", window.drag.y}};
}

void emit(NativeWindow& window, const char* event, const boost::json::value& payload) {
    emit_to_window(window, event, boost::json::serialize(payload));
}

// {"paths": […], "remote": […], "position": {"x": …, "y": …}}
void emit_with_paths(NativeWindow& window, const char* event) {
    boost::json::array remote;
    for (const std::string& location : window.drag.files.remote) remote.emplace_back(location);
    emit_to_window(window, event,
                   R"({"paths":)" + paths_json(window.drag.files.paths) + R"(,"remote":)" +
                       boost::json::serialize(remote) + R"(,"position":)" +
                       boost::json::serialize(position_of(window)) + "}");
}

void end_drag(NativeWindow& window) {
    const int in_flight = window.drag.requests_in_flight;
    window.drag = {};
    window.drag.requests_in_flight = in_flight;
}

gboolean send_leave(gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    window.drag.pending_leave = 0;
    if (window.drag.entered) emit(window, "drag-drop:leave", nullptr);
    end_drag(window);
    return G_SOURCE_REMOVE;
}

void cancel_pending_leave(NativeWindow& window) {
    if (window.drag.pending_leave) g_source_remove(window.drag.pending_leave);
    window.drag.pending_leave = 0;
}

void request_paths(GtkWidget* widget, GdkDragContext* context, guint time, NativeWindow& window) {
    ++window.drag.requests_in_flight;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    if (!carries_uri_list(context)) return FALSE;
    cancel_pending_leave(window);
    window.drag.x = x;
    window.drag.y = y;
    if (!window.drag.active) {
        // Whether the drag offers files at all shows only in its data: the answer to this motion waits
        // for it.
        window.drag.active = true;
        request_paths(widget, context, time, window);
        return TRUE;
    }
    if (window.drag.entered)
        emit(window, "drag-drop:over", boost::json::object{{"position", position_of(window)}});
    gdk_drag_status(context, window.drag.refused ? GdkDragAction(0) : GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    if (!window.drag.active) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK announces a leave right before every drop; only a leave that no drop follows is one.
    cancel_pending_leave(window);
    window.drag.pending_leave = g_idle_add(send_leave, &window);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    if (!carries_uri_list(context)) return FALSE;
    cancel_pending_leave(window);
    window.drag.active = true;
    window.drag.dropping = true;
    window.drag.x = x;
    window.drag.y = y;
    request_paths(widget, context, time, window);
    return TRUE;
}

DroppedFiles dropped_files(GtkSelectionData* selection) {
    std::vector<std::string> uris;
    g_auto(GStrv) list = gtk_selection_data_get_uris(selection);
    for (char** uri = list; uri && *uri; ++uri) uris.emplace_back(*uri);
    return sort_dropped_uris(uris);
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    if (window.drag.requests_in_flight == 0) return;
    --window.drag.requests_in_flight;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (!window.drag.active) return;
    if (window.drag.dropping) {
        window.drag.files = dropped_files(selection);
        const bool taken = window.drag.files.any();
        if (taken)
            emit_with_paths(window, "drag-drop:drop");
        else if (window.drag.entered)
            emit(window, "drag-drop:leave", nullptr);
        gtk_drag_finish(context, taken, FALSE, time);
        end_drag(window);
    } else if (!window.drag.entered && !window.drag.refused) {
        window.drag.files = dropped_files(selection);
        window.drag.refused = !window.drag.files.any();
        if (!window.drag.refused) {
            window.drag.entered = true;
            emit_with_paths(window, "drag-drop:enter");
        }
        gdk_drag_status(context, window.drag.refused ? GdkDragAction(0) : GDK_ACTION_COPY, time);
    }
}

}  // namespace

void attach_file_drops(NativeWindow& window) {
    GtkWidget* view = GTK_WIDGET(window.web_view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
}

}  // namespace framework::detail
