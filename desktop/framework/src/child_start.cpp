/*
 * Starts a program with posix_spawn, its standard streams on the given pipes and its environment
 * merged from the inherited one and the caller's variables. The parent's copies of the pipe ends
 * are left open, so the caller still has to close the child's ends for readers to see the end of a
 * stream.
 */
#include "child_start.hpp"

#include "framework/os_error.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <map>
#include <string_view>

extern char** environ;

namespace framework::detail {

namespace {

// The inherited environment with `variables` set over it, each as "KEY=value", in the inherited
// order with new keys after.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(text.substr(0, equals));
        // When the inherited environment repeats a key, the first entry wins and the key is listed
        // once.
        if (values.emplace(key, std::string(text.substr(equals + 1))).second) order.push_back(key);
    }
    // Inherited A=1, B=2 with variables B=3, C=4 gives A=1, B=3, C=4.
    for (const auto& [key, value] : variables) {
        if (values.find(key) == values.end()) order.push_back(key);
        values[key] = value;
    }
    std::vector<std::string> entries;
    for (const auto& key : order) entries.push_back(key + "=" + values[key]);
    return entries;
}

}  // namespace

Result<pid_t> start_child(const std::string& program,
                          const std::vector<std::pair<std::string, std::string>>& variables,
                          const ChildPipes& pipes) {
    std::vector<std::string> entries = child_environment(variables);
    std::vector<char*> envp;
    // These pointers lead into the strings of entries, which must stay alive and unchanged until
    // posix_spawn returns.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made here lose close-on-exec, so they survive into the program while the
    // original descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, pipes.in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.err.write, STDERR_FILENO);
    // Whatever else the shell holds open stays with the shell, CLOEXEC or not.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly; the
    // blocked-signal mask is inherited too and is emptied below.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) return fail(os_error_text(spawned));
    return pid;
}

}  // namespace framework::detail
