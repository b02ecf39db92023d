// Preloaded into the shell by the port test: a bind of the loopback address to port 0 takes the lowest
// free port from NEMBREL_LOWEST_PORT_FROM on, as a system may that hands a port out again as soon as it
// is free. Every other bind goes to the system unchanged.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPortsTried = 1000;

}  // namespace

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    static const auto real = reinterpret_cast<decltype(&bind)>(dlsym(RTLD_NEXT, "bind"));
    const char* from = std::getenv("NEMBREL_LOWEST_PORT_FROM");
    if (!from || address->sa_family != AF_INET || length < sizeof(sockaddr_in))
        return real(fd, address, length);
    sockaddr_in wanted;
    std::memcpy(&wanted, address, sizeof wanted);
    if (wanted.sin_port != 0 || wanted.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return real(fd, address, length);
    const int first = std::atoi(from);
    for (int port = first; port < first + kPortsTried && port <= 65535; ++port) {
        wanted.sin_port = htons(static_cast<std::uint16_t>(port));
        if (real(fd, reinterpret_cast<const sockaddr*>(&wanted), sizeof wanted) == 0) return 0;
        if (errno != EADDRINUSE) return -1;
    }
    errno = EADDRINUSE;
    return -1;
}
