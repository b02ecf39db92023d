// Preloaded into the shell by the setup-failure test: right after the process has started a child
// program, the system refuses the next new thread, as it does when the user's limit on processes and
// threads is reached; the child takes the last place.
#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> child_started{false};

template <class Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static const auto real = next_definition<decltype(&posix_spawn)>("posix_spawn");
    const int spawned = real(pid, path, actions, attributes, argv, envp);
    if (spawned == 0) child_started = true;
    return spawned;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    if (child_started.exchange(false)) return EAGAIN;
    static const auto real = next_definition<decltype(&pthread_create)>("pthread_create");
    return real(thread, attributes, start, argument);
}
