// Loopback helpers for socket tests: listeners on free ports and timing.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

// A listener on `address` (an IPv4 or IPv6 literal) and a free port; fd -1 when it cannot be
// made (for example no ::1 on this host).
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener(const char* address = "127.0.0.1", int backlog = 16) {
        sockaddr_storage ss{};
        socklen_t len;
        bool v6 = strchr(address, ':') != nullptr;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            if (inet_pton(AF_INET6, address, &a->sin6_addr) != 1)
                return;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            if (inet_pton(AF_INET, address, &a->sin_addr) != 1)
                return;
            len = sizeof *a;
        }
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, backlog) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() {
        if (fd >= 0)
            close(fd);
    }
    int acceptOne() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

// A port that nothing listens on (taken from a closed listener).
inline uint16_t closedPort() {
    Listener l;
    return l.port;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace loopback
