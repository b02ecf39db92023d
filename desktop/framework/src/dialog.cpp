/*
 * Shows GTK file choosers for the page and message boxes for the application. The page's open
 * command is registered by DialogFacility::initialise; it validates its options, shows the chooser
 * and returns at once, and the response handler later settles the page's call with paths or null.
 * Message boxes are built on the main thread and run their callback on a thread of its own after
 * closing. In both cases the data the response handler needs lives on the heap, because the
 * function that showed the dialog has long returned.
 */
#include "framework/dialog.hpp"

#include "framework/app_core.hpp"
#include "native_window.hpp"
#include "path_json.hpp"

#include <boost/json/array.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace framework {

namespace {

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
    return object.if_contains(key);
}

// A missing option or one that is not a boolean counts as false, which is why open_options does
// not check "multiple" and "directory".
bool flag(const boost::json::object& options, std::string_view key) {
    const boost::json::value* value = member(options, key);
    return value && value->is_bool() && value->get_bool();
}

// Validates the options before any dialog is shown: {multiple, directory, filters: [{name, extensions}],
// title, defaultPath}, all optional, given as `options` or directly as the arguments.
Result<boost::json::object> open_options(const boost::json::object& args) {
    const boost::json::value* nested = member(args, "options");
    if (nested && !nested->is_null() && !nested->is_object())
        return fail("the dialog options are not an object");
    // A missing or null "options" means the arguments themselves are the options; only an
    // "options" value of another type is an error.
    boost::json::object options = nested && nested->is_object() ? nested->get_object() : args;
    if (const auto* filters = member(options, "filters"); filters && !filters->is_null()) {
        if (!filters->is_array()) return fail("the dialog filters are not a list");
        for (const auto& filter : filters->get_array()) {
            const auto* object = filter.if_object();
            const auto* name = object ? object->if_contains("name") : nullptr;
            const auto* extensions = object ? object->if_contains("extensions") : nullptr;
            // add_filter reads both fields with at() and typed getters that throw on a mismatch,
            // so this check must come before any filter reaches it.
            if (!name || !name->is_string() || !extensions || !extensions->is_array())
                return fail("a dialog filter needs a name and a list of extensions");
            for (const auto& extension : extensions->get_array())
                if (!extension.is_string()) return fail("a filter extension is not text");
        }
    }
    for (const char* key : {"title", "defaultPath"})
        if (const auto* text = member(options, key); text && !text->is_null() && !text->is_string())
            return fail(std::string("the dialog's ") + key + " is not text");
    return options;
}

// "mp3" → "*.mp3" and "*.MP3", so the filter matches whatever case the files are named in.
void add_filter(GtkFileChooser* chooser, const boost::json::object& filter) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, std::string(filter.at("name").get_string()).c_str());
    for (const auto& extension : filter.at("extensions").get_array()) {
        const std::string text(extension.get_string());
        // "*" is added as it stands, because "*.*" would leave out files without a dot in their
        // name.
        if (text == "*") {
            gtk_file_filter_add_pattern(file_filter, "*");
            continue;
        }
        g_autofree char* lower = g_utf8_strdown(text.c_str(), -1);
        g_autofree char* upper = g_utf8_strup(text.c_str(), -1);
        gtk_file_filter_add_pattern(file_filter, (std::string("*.") + lower).c_str());
        gtk_file_filter_add_pattern(file_filter, (std::string("*.") + upper).c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, file_filter);
}

// Gives null when the window has gone, and the dialog then opens without a parent.
GtkWindow* parent_of(detail::AppCore& core, std::string_view label) {
    auto found = core.windows.find(label);
    return found == core.windows.end() ? nullptr : found->second->window;
}

// Nothing chosen: null; one path, or the list when several could be chosen; each path as path_json.
void answer_open_dialog(GtkDialog* self, gint response, gpointer data) {
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
        for (GSList* file = files; file; file = file->next) {
            paths.emplace_back(static_cast<const char*>(file->data));
            // The caller owns both the names and the list: each name is freed once copied, and
            // g_slist_free then releases the cells alone.
            g_free(file->data);
        }
        g_slist_free(files);
    }
    const auto& responder = *static_cast<const Responder*>(data);
    if (paths.empty())
        responder.resolve(nullptr);
    else if (gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(self)))
        responder.resolve_json_text(detail::paths_json(paths));
    else
        responder.resolve_json_text(detail::path_json(paths.front()));
    // The widget goes last, since the selection mode is read from it above. Destroying it also
    // drops the signal connection, and with it the responder that data points to.
    gtk_widget_destroy(GTK_WIDGET(self));
}

// Invalid options are rejected before any widget exists. From the moment the signal is connected,
// the dialog owns a copy of the responder, so this function can return while the page is still
// waiting.
void open_command(AppHandle& app, Invoke& invoke) {
    auto options = open_options(invoke.args);
    if (!options.ok()) {
        invoke.responder.reject(options.error());
        return;
    }
    const auto& o = options.value();
    const bool directory = flag(o, "directory");
    const bool multiple = flag(o, "multiple");
    const auto* title = member(o, "title");
    // The temporary title string lives until the end of this whole call, so its c_str() stays
    // valid while GTK copies it.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title && title->is_string() ? std::string(title->get_string()).c_str() : nullptr,
        parent_of(*app.core(), invoke.window_label),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Restricts the choice to local files, as the answer is built from file names and a remote
    // location might have none.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (const auto* filters = member(o, "filters"); filters && filters->is_array())
        for (const auto& filter : filters->get_array()) add_filter(chooser, filter.get_object());
    if (const auto* start = member(o, "defaultPath"); start && start->is_string())
        gtk_file_chooser_set_current_folder(chooser, std::string(start->get_string()).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

    // The responder goes with the dialog, answered or not, so a dialog destroyed without a response
    // still settles the page's promise.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(answer_open_dialog), new Responder(invoke.responder),
        +[](gpointer data, GClosure*) {
            // This runs after an answered dialog as well, so the code counts on a responder
            // ignoring a second settlement.
            std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
            responder->reject("the file dialog was closed without an answer");
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
            return GTK_BUTTONS_OK_CANCEL;
        case MessageButtons::YesNo:
            return GTK_BUTTONS_YES_NO;
        case MessageButtons::Ok:
            break;
    }
    return GTK_BUTTONS_OK;
}

}  // namespace

// Can be called from a thread other than the main one, as all GTK work happens inside the posted
// function. The dialog and callback are moved into it, so nothing of the caller's has to outlive
// the call.
void show_message_dialog(const AppHandle& app, MessageDialog dialog, std::function<void()> on_closed) {
    app.run_on_main_thread([dialog = std::move(dialog), on_closed = std::move(on_closed)]() mutable {
        // The title doubles as the bold primary text; the message is the secondary text, and both
        // can be selected so the message can be copied. "%s" keeps a "%" in them literal.
        GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(dialog.kind),
                                                   buttons_type(dialog.buttons), "%s", dialog.title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
        gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
        // Only the list cells are freed automatically; the labels still belong to the message
        // area.
        g_autoptr(GList) labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* item = labels; item != nullptr; item = item->next) {
            if (GTK_IS_LABEL(item->data)) gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
        }
        gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
        // The callback moves to the heap because the signal carries a bare pointer; the response
        // handler takes it back into a unique_ptr and frees it.
        auto* closed = new std::function<void()>(std::move(on_closed));
        g_signal_connect(
            widget, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(data));
                gtk_widget_destroy(GTK_WIDGET(self));
                // An empty callback is skipped. Otherwise it runs on a detached thread, where it
                // may block without freezing the interface, and it must not touch GTK directly. It
                // is not told which button was pressed.
                if (*callback) std::thread(std::move(*callback)).detach();
            }),
            closed);
        gtk_widget_show(widget);
    });
}

Result<void> DialogFacility::initialise(AppHandle& app) {
    // The "plugin:" prefix makes route_command treat this as a framework command, so a window
    // needs a grant for exactly this name.
    detail::register_framework_command(*app.core(), "plugin:dialog|open", open_command);
    return {};
}

}  // namespace framework
