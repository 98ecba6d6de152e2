// The listening-socket set: TCP sockets listening on one port on every local address (or only
// on the loopback addresses), with an accept that its own stop pipe ends.
#include "agent/net/listening_socket.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "agent/common/trace/trace.h"
#include "agent/net/socket_stream.h"

namespace {

// Opens TCP listening sockets for one port, waits on all of them together and hands each accepted
// connection on as a stream. A set is made by newServerSocketStream, filled by server_socket_open,
// used by repeated server_socket_accept calls, emptied by server_socket_close and freed by
// closeServerSocketStream. The stop state below belongs to the process, not to a set, so one stop
// ends the accepts of every set. initServerSocketIF has to run before an accept that the pipe
// should be able to wake, stopServerSocketIF ends the waits, and closeServerSocketIF follows once
// no accept is still polling the read end.
std::atomic<int> stopRead{-1};
std::atomic<int> stopWrite{-1};
// The flag covers an accept that has not reached poll yet; the closed pipe covers one already
// waiting in it.
std::atomic<bool> stopping{false};

} // namespace

ListeningSocketSet* newServerSocketStream(uint16_t port, int32_t clientTimeout, int32_t backlog,
                                          int32_t loopbackOnly) {
    auto* set = static_cast<ListeningSocketSet*>(calloc(1, sizeof(ListeningSocketSet)));
    if (set == nullptr)
        return nullptr;
    set->port = port;
    set->clientTimeout = clientTimeout;
    set->backlog = backlog;
    set->loopbackOnly = loopbackOnly;
    // calloc leaves zeros, but 0 is a valid descriptor number, so free slots are marked -1 by
    // hand.
    for (int32_t& fd : set->sockets)
        fd = -1;
    set->highest = -1;
    return set;
}

int32_t server_socket_open(ListeningSocketSet* set) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char port[8];
    snprintf(port, sizeof port, "%u", static_cast<unsigned>(set->port));
    addrinfo* list = nullptr;
    if (getaddrinfo(nullptr, port, &hints, &list) != 0) {
        TRACE_ERROR(NETWORK, "Error getting addressinfo");
        return LISTENING_FAILED;
    }
    // Each address is tried on its own: a failing step closes that socket and moves on, so one
    // address family missing on the host does not stop the others.
    for (addrinfo* a = list; a != nullptr && set->count < LISTENING_SOCKET_MAX; a = a->ai_next) {
        char host[1025], service[32];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, service, sizeof service,
                        NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            continue;
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            close(fd);
            continue;
        }
        // Only the address is overwritten, so the port the resolver put in the record is kept. The
        // host text was taken before this, so a failed bind is traced with the resolver's address.
        if (set->loopbackOnly != 0) {
            if (a->ai_family == AF_INET6)
                reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr = in6addr_loopback;
            else if (a->ai_family == AF_INET)
                reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            TRACE_MAX(NETWORK, "bind failed for %s port %s, errno=(%d)", host, service, errno);
            close(fd);
            continue;
        }
        if (listen(fd, set->backlog) != 0) {
            close(fd);
            continue;
        }
        set->sockets[set->count++] = fd;
        if (fd > set->highest)
            set->highest = fd;
        TRACE_MID(NETWORK, "Listening socket succesfully created!!");
    }
    freeaddrinfo(list);
    if (set->count == 0) {
        TRACE_ERROR(NETWORK, "Cannot create listen socket with any protocol");
        return LISTENING_FAILED;
    }
    TRACE_MIN(NETWORK, "Total number of listening socket succesfully created=%d", set->count);
    return LISTENING_OK;
}

int32_t server_socket_accept(ListeningSocketSet* set, Stream** out) {
    // Slot 0 is the stop pipe and socket i sits in slot i + 1, so two sockets give three entries.
    // poll ignores an entry with a negative descriptor, which slot 0 has while no pipe exists.
    std::vector<pollfd> fds(static_cast<size_t>(set->count) + 1);
    fds[0] = {stopRead.load(), POLLIN, 0};
    for (int32_t i = 0; i < set->count; ++i)
        fds[static_cast<size_t>(i) + 1] = {set->sockets[i], POLLIN, 0};
    int n;
    // The flag is read again on every round, so a signal that interrupts poll restarts the wait
    // unless a stop came in the meantime.
    do
        n = stopping.load() ? 0 : poll(fds.data(), fds.size(), -1);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        TRACE_ERROR(NETWORK, "select failure, errno=(%d)", errno);
        return LISTENING_FAILED;
    }
    // Closing the write end shows up as POLLHUP, which poll reports without being asked, so any
    // event bit in slot 0 counts. The stop is tested before the sockets and wins over a connection
    // that is ready at the same time.
    if (stopping.load() || fds[0].revents != 0) {
        TRACE_MIN(NETWORK, "agent is stopping");
        return LISTENING_STOPPING;
    }
    // Takes one connection per call, from the first ready slot. Others stay queued in the kernel
    // and make the next poll return at once.
    for (int32_t i = 0; i < set->count; ++i) {
        if ((fds[static_cast<size_t>(i) + 1].revents & POLLIN) == 0)
            continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(set->sockets[i], reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            TRACE_ERROR(NETWORK, "accept() failed: %d", errno);
            return LISTENING_FAILED;
        }
        char host[1025];
        int rc = getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, nullptr,
                             0, NI_NUMERICHOST);
        if (rc != 0) {
            TRACE_ERROR(NETWORK, "getnameinfo() failed: %d", rc);
            close(fd);
            return LISTENING_FAILED;
        }
        TRACE_MIN(NETWORK, "Accepted client from %s", host);
        *out = newClientSocketStream(fd, set->clientTimeout);
        if (*out == nullptr) {
            TRACE_ERROR(NETWORK, "newClientSocketStream() failed");
            close(fd);
            return LISTENING_FAILED;
        }
        return LISTENING_ACCEPTED;
    }
    // Reached when poll woke for something other than POLLIN, such as POLLERR on a listening
    // socket.
    return LISTENING_FAILED;
}

void server_socket_close(ListeningSocketSet* set) {
    for (int32_t i = 0; i < set->count; ++i) {
        shutdown(set->sockets[i], SHUT_RDWR);
        close(set->sockets[i]);
        set->sockets[i] = -1;
    }
    // With count at 0 a second close does nothing, and server_socket_open can fill the set again
    // from slot 0.
    set->count = 0;
    set->highest = -1;
}

// Frees memory only. Sockets still in the set would stay open with their numbers lost, so
// server_socket_close comes first.
void closeServerSocketStream(ListeningSocketSet* set) {
    free(set);
}

int32_t initServerSocketIF() {
    int fds[2];
    // O_CLOEXEC matters for the stop: a child process that inherited the write end would keep the
    // pipe open, and closing it here would no longer wake poll.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TRACE_ERROR(NETWORK, "error creating pipe (%d)", errno);
        return LISTENING_FAILED;
    }
    stopRead.store(fds[0]);
    stopWrite.store(fds[1]);
    stopping.store(false);
    return LISTENING_OK;
}

int32_t stopServerSocketIF() {
    stopping.store(true);
    // exchange gives the descriptor to one caller only, so a repeated stop finds -1 and returns
    // LISTENING_OK instead of closing a number that may have been reused.
    int fd = stopWrite.exchange(-1);
    if (fd >= 0 && close(fd) != 0) {
        TRACE_ERROR(NETWORK, "error closing write end of the pipe (%d)", errno);
        return LISTENING_FAILED;
    }
    return LISTENING_OK;
}

int32_t closeServerSocketIF() {
    int w = stopWrite.exchange(-1);
    if (w >= 0)
        close(w);
    int r = stopRead.exchange(-1);
    if (r >= 0)
        close(r);
    return LISTENING_OK;
}
