/*
 * Opens a URL or path with the desktop's default application, and shows a file in the file
 * manager. Opening walks a list of launcher programs and starts one after another as a detached
 * process until one executes; a close-on-exec pipe carries the errno of a failed step back to the
 * caller. Revealing goes over the session bus instead, first to the file manager's own interface
 * and, if that call fails, to the desktop portal. Both block the calling thread while they work.
 */
#include "framework/opener.hpp"

#include "framework/os_error.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace framework {
namespace {

// WSL kernels name Microsoft in their release string, in varying case, hence the lowering before
// the search. A file that cannot be read leaves the text empty, which counts as not WSL.
bool running_under_wsl() {
    std::ifstream release("/proc/sys/kernel/osrelease");
    std::string text((std::istreambuf_iterator<char>(release)), std::istreambuf_iterator<char>());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("microsoft") != std::string::npos;
}

// The order is the order of preference, since the caller stops at the first program that executes.
// Each entry is a complete argument vector, so no shell ever parses the target.
std::vector<std::vector<std::string>> launchers(std::string_view target) {
    const std::string argument(target);
    std::vector<std::vector<std::string>> chain;
    if (running_under_wsl()) chain.push_back({"wslview", argument});
    chain.push_back({"xdg-open", argument});
    chain.push_back({"gio", "open", argument});
    chain.push_back({"gnome-open", argument});
    chain.push_back({"kde-open", argument});
    return chain;
}

// Best effort: the launcher must not inherit the shell's sockets and pipes.
void close_inherited_descriptors(int keep) {
    // `keep` is the write end of the status pipe and has to stay open until exec. With keep = 6
    // the loop closes 3 to 5 and close_range takes everything from 7 up.
    for (int fd = 3; fd < keep; ++fd) close(fd);
    close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
}

// Starts `argv` as a grandchild in a session of its own, so it is never our child to reap and never
// tied to our terminal, with the standard streams on /dev/null. Returns 0 once it has executed, else
// the errno of the failed step. Between fork and exec only async-signal-safe calls are made.
int spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int status_pipe[2];
    // With O_CLOEXEC a successful exec closes the last write end, so the parent reads end of file,
    // whereas a failed step writes an errno first.
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return errno;

    const pid_t intermediate = fork();
    if (intermediate < 0) {
        const int error = errno;
        close(status_pipe[0]);
        close(status_pipe[1]);
        return error;
    }
    if (intermediate == 0) {
        const auto report = [&](int error) {
            [[maybe_unused]] const auto written = write(status_pipe[1], &error, sizeof error);
            _exit(127);
        };
        if (setsid() < 0) report(errno);
        const pid_t launcher = fork();
        if (launcher < 0) report(errno);
        // The intermediate's exit orphans the launcher, which is then reaped by init or a
        // subreaper, while the parent has only this short-lived child to wait for.
        if (launcher > 0) _exit(0);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) report(errno);
        for (int fd = 0; fd < 3; ++fd) {
            if (dup2(null_fd, fd) < 0) report(errno);
        }
        // If a standard stream was closed on entry, open may have returned 0, 1 or 2; that
        // descriptor is now a standard stream itself and must stay open.
        if (null_fd > 2) close(null_fd);
        close_inherited_descriptors(status_pipe[1]);
        execvp(args[0], args.data());
        report(errno);
    }

    // The parent has to drop its own write end, or the read below would never see end of file.
    close(status_pipe[1]);
    int wait_status = 0;
    while (waitpid(intermediate, &wait_status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(status_pipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(status_pipe[0]);
    // A whole int is the errno of a failed step; end of file means that exec succeeded.
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

Result<void> open_with_default_app(std::string_view url_or_path) {
    int last_error = ENOENT;
    for (const auto& argv : launchers(url_or_path)) {
        // Zero only says that the launcher was executed. Its exit status is not seen, so a
        // launcher that starts and then fails does not lead to the next one.
        last_error = spawn_detached(argv);
        if (last_error == 0) return {};
    }
    return fail(os_error_text(last_error));
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    // realpath makes the path absolute, which g_filename_to_uri requires, and fails if the file
    // does not exist. It allocates with malloc, hence std::free.
    const std::unique_ptr<char, decltype(&std::free)> canonical(realpath(path.c_str(), nullptr), &std::free);
    if (!canonical) return fail(os_error_text(errno));

    g_autoptr(GError) error = nullptr;
    const std::unique_ptr<GDBusConnection, ObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return fail(error->message);

    g_autofree char* uri = g_filename_to_uri(canonical.get(), nullptr, &error);
    if (uri) {
        const char* uris[] = {uri, nullptr};
        g_autoptr(GVariant) shown = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (shown) return {};
    }
    // GLib expects an empty error slot on the next call, and the failure of the first attempt must
    // not be reported for the second.
    g_clear_error(&error);

    // The portal opens the folder of the file whose descriptor it is given; O_PATH needs no read access.
    const int fd = open(canonical.get(), O_PATH | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
    const int index = g_unix_fd_list_append(fds, fd, &error);
    // The list holds its own duplicate of the descriptor, so ours is closed whether or not the
    // append succeeded.
    close(fd);
    if (index < 0) return fail(error->message);
    g_autoptr(GVariant) opened = g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenDirectory", g_variant_new("(sha{sv})", "", index, nullptr),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, fds, nullptr, nullptr, &error);
    if (!opened) return fail(error->message);
    return {};
}

}  // namespace framework
