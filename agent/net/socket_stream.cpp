// Socket streams: the TCP form of the Stream record over IPv4 and IPv6, with connect and
// receive time-outs and the communication stop pipe that ends every pending wait at once.
#include "agent/net/socket_stream.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"

#ifdef KESTRUN_TEST_HOOKS
// Opens, reads, writes and closes TCP connections through the function pointers of a Stream, whose
// context holds the host, port, time-out and descriptor. Waits for a connect, for data and for
// room to send all go through one poll routine that watches the socket together with a
// process-wide stop pipe. Closing the pipe's write end wakes them, and a flag catches waits that
// start later. initSocketIF creates the pipe, so it belongs before the first exchange. A stream is
// closed with brel_sclose and then freed with closeSocketStream.
int (*socketPendingErrorHook)(int fd, int* error) = nullptr;
#endif

namespace {

// The stop pipe. `stopping` is set by stopSocketIF, so that a wait that starts after the
// pipe has been closed (its descriptors -1 or reused) still ends at once.
std::atomic<int> stopRead{-1};
// Nothing is ever written to the pipe. Closing this end is the signal: poll then reports a hang-up
// on the read end to every waiter, and no waiter can use it up for the others.
std::atomic<int> stopWrite{-1};
std::atomic<bool> stopping{false};

enum WaitResult { WAIT_READY, WAIT_TIMEOUT, WAIT_STOP, WAIT_ERROR };

// The monotonic clock keeps a deadline right when the system time is changed during a wait.
int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until `fd` shows one of `events` or the stop pipe is readable. `timeoutMs` < 0 waits
// without limit, 0 only looks. `revents` receives the socket's events. The pipe is tested
// first: a stop wins over a ready socket.
WaitResult waitFor(int fd, short events, int64_t timeoutMs, short* revents) {
    if (stopping.load())
        return WAIT_STOP;
    // A fixed deadline, not a fresh time-out for each poll, so that interrupted calls cannot
    // stretch the wait.
    int64_t deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    for (;;) {
        // The array is rebuilt on each pass to pick up the current read end. An entry with
        // descriptor -1 is ignored by poll, so a wait without a pipe still works for the socket.
        pollfd fds[2] = {{fd, events, 0}, {stopRead.load(), POLLIN, 0}};
        int wait = timeoutMs < 0 ? -1 : 0;
        if (timeoutMs > 0) {
            int64_t left = deadline - nowMs();
            // poll takes an int of milliseconds, so a longer wait is split. A time-out of 3000000
            // seconds is 3000000000 ms: the first poll gets 2147483647, and the loop goes on with
            // the rest.
            wait = left > 0 ? static_cast<int>(left > INT32_MAX ? INT32_MAX : left) : 0;
        }
        int n = poll(fds, 2, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return WAIT_ERROR;
        // Any event on the pipe counts, because poll reports a hang-up without being asked for it.
        // The flag is read again for a stop that came during the poll.
        if (fds[1].revents != 0 || stopping.load())
            return WAIT_STOP;
        // Zero from poll is final only once the deadline has passed; before that it was a
        // shortened wait or an early return.
        if (n == 0) {
            if (timeoutMs > 0 && nowMs() < deadline)
                continue;
            return WAIT_TIMEOUT;
        }
        *revents = fds[0].revents;
        // Ready also covers an error or hang-up on the socket. Callers learn of it from their next
        // socket call or from the pending error.
        return WAIT_READY;
    }
}

int32_t isIpv4Literal(const char* text) {
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

// Takes over `host` only on success; when memory fails the caller still owns it. `open` stays null
// from calloc, so a stream over an accepted descriptor has none.
Stream* makeStream(char* host, uint16_t port, int32_t timeout, int32_t fd) {
    auto* stream = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    auto* ctx = static_cast<SocketStream*>(calloc(1, sizeof(SocketStream)));
    if (stream == nullptr || ctx == nullptr) {
        // Either allocation may have succeeded alone; free ignores the null one.
        free(stream);
        free(ctx);
        return nullptr;
    }
    ctx->host = host;
    ctx->port = port;
    ctx->timeout = timeout;
    ctx->fd = fd;
    stream->ctx = ctx;
    stream->read = brel_sread;
    stream->write = brel_swrite;
    stream->close = brel_sclose;
    return stream;
}

int readPendingError(int fd, int* error) {
#ifdef KESTRUN_TEST_HOOKS
    if (socketPendingErrorHook != nullptr)
        return socketPendingErrorHook(fd, error);
#endif
    socklen_t len = sizeof *error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &len);
}

} // namespace

Stream* newSocketStream(const char* host, int32_t hostLength, uint16_t port, int32_t timeout) {
    if (host == nullptr || hostLength < 0)
        return nullptr;
    // One byte more than the length, because the caller's characters need not be NUL-terminated.
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(hostLength) + 1));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, host, static_cast<size_t>(hostLength));
    copy[hostLength] = '\0';
    Stream* stream = makeStream(copy, port, timeout, -1);
    if (stream == nullptr) {
        free(copy);
        return nullptr;
    }
    stream->open = brel_sopen;
    return stream;
}

Stream* newClientSocketStream(int32_t fd, int32_t timeout) {
    return makeStream(nullptr, 0, timeout, fd);
}

// Accepts null. An accepted stream has a null host, which free ignores.
void closeSocketStream(Stream* stream) {
    if (stream == nullptr)
        return;
    auto* ctx = static_cast<SocketStream*>(stream->ctx);
    if (ctx != nullptr)
        free(ctx->host);
    free(ctx);
    free(stream);
}

int32_t connect_non_blocking(int32_t fd, const void* address, size_t addressLength,
                             int32_t timeout) {
    // The old flags are kept so that they can be put back exactly once the connect is decided. The
    // failure paths before that point leave the socket non-blocking, so the caller should close
    // it, as brel_sopen does.
    int saved = fcntl(fd, F_GETFL);
    if (saved < 0 || fcntl(fd, F_SETFL, saved | O_NONBLOCK) < 0) {
        TRACE_ERROR(NETWORK, "connect_non_blocking(): fcntl failure");
        return SOCKET_WAIT_FAILED;
    }
    if (connect(fd, static_cast<const sockaddr*>(address), static_cast<socklen_t>(addressLength)) ==
        0) {
        fcntl(fd, F_SETFL, saved);
        return 0;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect; other errors are final.
    if (errno != EINPROGRESS) {
        TRACE_ERROR(NETWORK, "connect_non_blocking(): connect failure, errno=(%d)", errno);
        return SOCKET_WAIT_FAILED;
    }
    short revents = 0;
    // Seconds become milliseconds in 64 bits, so the product cannot overflow. Zero or less becomes
    // -1, a wait without limit, whereas receive_non_blocking turns it into 0, a single look.
    switch (waitFor(fd, POLLIN | POLLOUT, timeout > 0 ? int64_t{timeout} * 1000 : -1, &revents)) {
    case WAIT_READY:
        break;
    case WAIT_TIMEOUT:
        TRACE_ERROR(NETWORK, "connect_non_blocking(): select returned 0, the timeout expired");
        return SOCKET_WAIT_FAILED;
    case WAIT_STOP:
        TRACE_MIN(NETWORK, "agent is stopping");
        return SOCKET_WAIT_FAILED;
    case WAIT_ERROR:
        TRACE_ERROR(NETWORK, "connect_non_blocking(): select failure");
        return SOCKET_WAIT_FAILED;
    }
    if ((revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLPRI)) == 0) {
        TRACE_ERROR(NETWORK, "connect_non_blocking(): select failure");
        return SOCKET_WAIT_FAILED;
    }
    int error = 0;
    // Readiness alone does not mean connected: a refused connection also wakes the poll. The
    // pending error tells them apart, 0 for a connection and ECONNREFUSED for a refusal.
    int got = readPendingError(fd, &error);
    fcntl(fd, F_SETFL, saved);
    if (got != 0)
        return SOCKET_WAIT_FAILED;
    if (error == 0)
        return 0;
    if (error == EHOSTUNREACH) {
        // Counted as connected: the failure shows at the first send or receive.
        TRACE_ERROR(NETWORK,
                    "connect_non_blocking(): Network problem: host unreached, e.g. probably by "
                    "firewall setting, error code=(%d).",
                    error);
        return 0;
    }
    TRACE_ERROR(NETWORK,
                "connect_non_blocking(): getsockopt return a socket error status code=(%d)", error);
    return SOCKET_WAIT_FAILED;
}

int32_t receive_non_blocking(int32_t fd, char* buffer, int32_t size, int32_t, int32_t timeout) {
    short revents = 0;
    // The wait comes first because recv on a blocking socket would otherwise sleep without regard
    // to the time-out or the stop pipe.
    switch (waitFor(fd, POLLIN, timeout > 0 ? int64_t{timeout} * 1000 : 0, &revents)) {
    case WAIT_READY:
        break;
    case WAIT_TIMEOUT:
        TRACE_ERROR(NETWORK, "ERROR: read time out expired");
        return SOCKET_WAIT_FAILED;
    case WAIT_STOP:
        TRACE_MIN(NETWORK, "agent is stopping");
        return SOCKET_WAIT_FAILED;
    case WAIT_ERROR:
        TRACE_ERROR(NETWORK, "select internal ERROR, errno=(%d)", errno);
        return SOCKET_WAIT_FAILED;
    }
    ssize_t n;
    do
        n = recv(fd, buffer, static_cast<size_t>(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        TRACE_ERROR(NETWORK, "ERROR: recv() failure");
        return SOCKET_WAIT_FAILED;
    }
    // Zero bytes is the peer's orderly close, not a failure, and is returned as 0 for brel_sread
    // to translate.
    if (n == 0)
        TRACE_MID(NETWORK, "recv function returned 0, stream ended");
    return static_cast<int32_t>(n);
}

int32_t brel_sopen(void* c) {
    auto* ctx = static_cast<SocketStream*>(c);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // A literal is resolved with AI_NUMERICHOST in its own family, which avoids a name lookup.
    // Text that is neither kind of literal goes to the resolver with both families allowed.
    if (isIpv4Literal(ctx->host) != 0) {
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_NUMERICHOST;
    } else if (isIpv6Literal(ctx->host) != 0) {
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
    } else {
        hints.ai_family = AF_UNSPEC;
    }
    char port[8];
    snprintf(port, sizeof port, "%u", static_cast<unsigned>(ctx->port));
    addrinfo* list = nullptr;
    if (getaddrinfo(ctx->host, port, &hints, &list) != 0) {
        TRACE_ERROR(NETWORK,
                    "An error occured while getting address info. This could indicate that you "
                    "have invalid server address in your kestrun.ini file (ip: %s, port:%s).",
                    ctx->host, port);
        return STREAM_IO_ERROR;
    }
    // Stays -1 until an address connects; the result after the loop is read from this field alone.
    ctx->fd = -1;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char host[1025], service[32];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, service, sizeof service,
                        NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            TRACE_ERROR(NETWORK, "Getnameinfo failed");
            break;
        }
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            TRACE_ERROR(NETWORK, "socket() failure");
            continue;
        }
        TRACE_MID(NETWORK, "connecting to %s port %s", host, service);
        // Each address gets the full time-out, so with 30 seconds and three silent addresses an
        // open can take about 90 seconds. After a stop, each remaining attempt that has to wait
        // fails at once.
        if (connect_non_blocking(fd, a->ai_addr, a->ai_addrlen, ctx->timeout) == 0) {
            ctx->fd = fd;
            break;
        }
        TRACE_ERROR(NETWORK, "connect_non_blocking() failure");
        // A socket whose connect failed is not used again; the next address gets a new one,
        // possibly of another family.
        close(fd);
    }
    freeaddrinfo(list);
    return ctx->fd >= 0 ? STREAM_OK : STREAM_IO_ERROR;
}

int32_t brel_sread(void* c, char* buffer, int32_t size, int32_t flags) {
    auto* ctx = static_cast<SocketStream*>(c);
    int32_t n = receive_non_blocking(ctx->fd, buffer, size, flags, ctx->timeout);
    if (n < 0) {
        TRACE_ERROR(NETWORK,
                    "brel_sread() - ERROR: receive_non_blocking() failure or timeout expired ");
        return STREAM_IO_ERROR;
    }
    // Zero is turned into STREAM_END, so callers see a positive count, the end or an error.
    return n == 0 ? STREAM_END : n;
}

int32_t brel_swrite(void* c, const char* data, int32_t length, int32_t) {
    auto* ctx = static_cast<SocketStream*>(c);
    if (length <= 0 || ctx->fd < 0) {
        TRACE_ERROR(NETWORK, "brel_swrite() - ERROR: send failure");
        return STREAM_IO_ERROR;
    }
    int32_t done = 0;
    while (done < length) {
        // MSG_DONTWAIT makes a full send buffer return EAGAIN although the socket is blocking, so
        // the waiting happens in waitFor, where a stop can end it. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of SIGPIPE.
        ssize_t n = send(ctx->fd, data + done, static_cast<size_t>(length - done),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may take only part of the data: of 10 bytes it may accept 6, and the next
            // pass sends the last 4.
            done += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            // The time-out starts anew for each wait for room, so it limits a stall and not the
            // whole transfer.
            WaitResult w = waitFor(ctx->fd, POLLOUT,
                                   ctx->timeout > 0 ? int64_t{ctx->timeout} * 1000 : -1, &revents);
            if (w == WAIT_READY)
                continue;
            if (w == WAIT_STOP)
                TRACE_MIN(NETWORK, "agent is stopping");
            else
                TRACE_ERROR(NETWORK, "brel_swrite() - ERROR: send time out expired");
        }
        TRACE_ERROR(NETWORK, "brel_swrite() - ERROR: send failure");
        return STREAM_IO_ERROR;
    }
    return done;
}

int32_t brel_sclose(void* c) {
    auto* ctx = static_cast<SocketStream*>(c);
    if (ctx->fd < 0)
        return 0;
    int r = close(ctx->fd);
    // Cleared even when close reports an error, so a second call returns 0 and cannot close a
    // number that has since been given to another file.
    ctx->fd = -1;
    return r;
}

int32_t isIpv6Literal(const char* text) {
    in6_addr a{};
    return text != nullptr && inet_pton(AF_INET6, text, &a) == 1 ? 1 : 0;
}

int32_t initSocketIF() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TRACE_ERROR(NETWORK, "error creating pipe (%d)", errno);
        return SOCKET_IF_FAILED;
    }
    // A pipe of an earlier start is replaced; no exchange runs across a restart.
    int oldRead = stopRead.exchange(fds[0]);
    int oldWrite = stopWrite.exchange(fds[1]);
    if (oldRead >= 0)
        close(oldRead);
    if (oldWrite >= 0)
        close(oldWrite);
    // Cleared last, when the new pipe is already in place.
    stopping.store(false);
    return SOCKET_IF_OK;
}

int32_t stopSocketIF() {
    // The flag is set before the pipe is closed, so a waiter woken by the hang-up, or one just
    // starting, already finds it set.
    stopping.store(true);
    // The exchange hands the descriptor to one caller only, so stopSocketIF and closeSocketIF
    // cannot both close it.
    int fd = stopWrite.exchange(-1);
    if (fd >= 0 && close(fd) != 0) {
        TRACE_ERROR(NETWORK, "error closing write end (%d)", errno);
        return SOCKET_IF_FAILED;
    }
    return SOCKET_IF_OK;
}

int32_t closeSocketIF() {
    // After stopSocketIF this yields -1 and nothing is left to do; otherwise the close also acts
    // as the stop.
    int w = stopWrite.exchange(-1);
    if (w >= 0) {
        stopping.store(true);
        close(w);
    }
    // The read end stays open: an exchange that outlives the close still waits on a pipe
    // whose write end is closed, never on a reused descriptor.
    return SOCKET_IF_OK;
}
