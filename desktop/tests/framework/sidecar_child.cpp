// The packaged program of the sidecar tests; what it does is chosen by SIDECAR_MODE.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main() {
    const char* mode_text = std::getenv("SIDECAR_MODE");
    const std::string mode = mode_text ? mode_text : "";
    if (mode == "lines") {
        std::fputs("out one\nout two\r", stdout);
        std::fflush(stdout);
        std::fputs("err one\n", stderr);
        std::fputs("tail without ending", stdout);
        return 3;
    }
    if (mode == "env") {
        std::printf("%s|%s\n", std::getenv("SIDECAR_VALUE") ? std::getenv("SIDECAR_VALUE") : "unset",
                    std::getenv("HOME") ? "home" : "no home");
        return 0;
    }
    if (mode == "fds") {
        // Everything open besides the three standard streams (and the directory being read).
        int count = 0;
        DIR* dir = opendir("/proc/self/fd");
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) > 2 &&
                std::atoi(entry->d_name) != dirfd(dir))
                ++count;
        closedir(dir);
        std::printf("%d\n", count);
        return 0;
    }
    if (mode == "wait") {
        std::puts("waiting");
        std::fflush(stdout);
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        std::puts("stdin closed");
        pause();
    }
    return 64;
}
