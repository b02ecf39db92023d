// A window at (x, y) whose button drags the given files as text/uri-list, for the GUI test's real drag.
//   nembrel_drag_source <file> <x> <y> [more files...]
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

GPtrArray* dragged_uris = nullptr;

void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set_uris(data, reinterpret_cast<char**>(dragged_uris->pdata));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) return 2;
    dragged_uris = g_ptr_array_new_with_free_func(g_free);
    for (int i = 1; i < argc; ++i) {
        if (i == 2 || i == 3) continue;
        // Names are bytes: the URI escapes whatever is not UTF-8.
        char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri) return 2;
        g_ptr_array_add(dragged_uris, uri);
    }
    g_ptr_array_add(dragged_uris, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    GtkWidget* button = gtk_button_new_with_label("Drag me");
    static const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(button, "drag-data-get", G_CALLBACK(give_uris), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), button);
    gtk_widget_show_all(window);
    g_print("READY\n");
    gtk_main();
    return 0;
}
