// The command-line channel: the Unix socket "clisock" between the command line and the
// daemon's main thread, and the stop pipe that ends the daemon's wait for clients.
#include "agent/main/cli_channel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"
#include "agent/main/agent_paths.h"
#include "agent/main/unix/common/daemon.h"

namespace {

// Descriptors here use -1 for "not open", which closeFd and the tests for >= 0 rely on.
int listenFd = -1;
int clientFd = -1;    // server side: the client being served; client side: the connection
// Atomic because stopServer may load it from another thread while the main thread swaps it out;
// the other descriptors belong to the main thread.
std::atomic<int> stopWriter{-1};
int stopReader = -1;

// Server and client both build the address here, so they meet at the same path as long as
// baseDataDir is the same. On false the address must not be used; each caller checks this before
// unlink, bind or connect.
bool socketAddress(sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    return agentPathCopy(address->sun_path, sizeof address->sun_path, baseDataDir, "/",
                         CLI_SOCKET_NAME);
}

// Resetting to -1 makes a second call do nothing, so cleanup paths can call this for descriptors
// that were never opened, and a reused descriptor number is not closed by mistake.
void closeFd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// The monotonic clock keeps deadlines right when the system time is changed. 12 s and 345678901 ns
// give 12000 + 345 = 12345.
int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The socket's directory must not let anyone but root place or replace the socket.
bool directoryIsSafe() {
    struct stat st {};
    // Mode 0755 passes; 0775 is refused because the group write bit remains after the mask.
    if (stat(baseDataDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        TRACE_ERROR(AGENT_CLI, "initServer: %s is not a directory owned by root and writable by "
                               "root only", baseDataDir);
        return false;
    }
    return true;
}

// SO_PEERCRED has the kernel report who connected, so the client cannot claim another user. A
// failed or odd-sized reply counts as not root.
bool peerIsRoot(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == 0;
}

// Waits for `fd` (and the stop pipe when `withStop`) until `deadline` (ms, -1: none).
// Returns 1 readable, 0 time out, 5 stop, -1 error.
int waitReadable(int fd, bool withStop, int64_t deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopReader, POLLIN, 0}};
        int timeout = -1;
        if (deadline >= 0) {
            // The time left is worked out again on each pass, so a signal does not extend the
            // wait. With a deadline of 10000 and the clock at 9400, poll gets 600; once the
            // deadline has passed it gets 0 and only checks.
            int64_t left = deadline - nowMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        // With one entry passed, fds[1].revents keeps its initial 0, so the stop test below stays
        // false.
        int n = poll(fds, withStop && stopReader >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TRACE_ERROR(AGENT_CLI, "readWithTimeOut:  select failed with errno = %d", errno);
            return -1;
        }
        if (n == 0)
            return 0;
        // The stop is tested first, so 5 says nothing about whether `fd` is readable as well.
        if (withStop && (fds[1].revents & POLLIN) != 0)
            return 5;
        // A hang-up or error on `fd` also ends up here; the read or accept that follows reports
        // it.
        return 1;
    }
}

AgentReturnCode writeBytes(int fd, const void* data, size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE and could end
        // the process; with it, send fails with EPIPE.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A partial send counts as a failure: the rest is not sent, and the callers give up on the
        // exchange.
        return n == static_cast<ssize_t>(size) ? AGENT_RC_CHANNEL_DONE : AGENT_RC_CHANNEL_ERROR;
    }
}

} // namespace

// Creates the stop pipe first, then checks the directory, binds and listens. Only the complete
// sequence sets listenFd; a failure after the pipe was made falls through to the shared cleanup at
// the end.
AgentReturnCode initServer() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        TRACE_ERROR(AGENT_CLI, "initServer: failure creating the stop pipe - errno = %d", errno);
        return AGENT_RC_CHANNEL_ERROR;
    }
    stopReader = pipeFds[0];
    stopWriter = pipeFds[1];
    sockaddr_un address;
    int fd = -1;
    if (!directoryIsSafe() || !socketAddress(&address)) {
        TRACE_ERROR(AGENT_CLI, "initServer: no safe socket path in %s", baseDataDir);
    } else if (unlink(address.sun_path), (fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) {
        TRACE_ERROR(AGENT_CLI, "initServer: failure creating the socket - errno = %d", errno);
    } else {
        // Created 0600 from the start: no one else may connect even for a moment.
        mode_t old = umask(0177);
        // bind creates the socket file, and the mask 0177 reduces 0777 to 0600.
        int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int error = errno;
        // The umask belongs to the whole process, so it is put back straight after bind, whether
        // or not bind succeeded.
        umask(old);
        if (bound != 0) {
            TRACE_ERROR(AGENT_CLI, "initServer: bind failure errno = %d", error);
        } else if (listen(fd, CLI_BACKLOG) != 0) {
            TRACE_ERROR(AGENT_CLI,
                        "initServer: an error occurred moving the socket to the listen state - "
                        "errno = %d",
                        errno);
        } else {
            listenFd = fd;
            return AGENT_RC_CHANNEL_DONE;
        }
    }
    closeFd(&fd);
    closeFd(&stopReader);
    // The exchange takes the descriptor out of the shared variable before it is closed, so a later
    // stopServer finds -1 and returns an error.
    int writer = stopWriter.exchange(-1);
    closeFd(&writer);
    return AGENT_RC_CHANNEL_ERROR;
}

// Makes the read end of the pipe readable, which wakes the poll in waitReadable. Nothing reads the
// value back, so the pipe stays readable and later waits see the stop too.
AgentReturnCode stopServer() {
    int32_t value = 1;
    int fd = stopWriter.load();
    if (fd < 0)
        return AGENT_RC_CHANNEL_ERROR;
    ssize_t n;
    do
        n = write(fd, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    return n == sizeof value ? AGENT_RC_CHANNEL_DONE : AGENT_RC_CHANNEL_ERROR;
}

AgentReturnCode closeServer() {
    sockaddr_un address;
    // Only a process that is listening removes the socket file; a client or a server whose setup
    // failed has listenFd at -1 and leaves it alone.
    if (listenFd >= 0 && socketAddress(&address))
        unlink(address.sun_path);
    closeFd(&listenFd);
    closeFd(&clientFd);
    int writer = stopWriter.exchange(-1);
    closeFd(&writer);
    closeFd(&stopReader);
    return AGENT_RC_CHANNEL_DONE;
}

AgentReturnCode waitClientRequest() {
    // Drops a client left from the previous round, so at most one is held.
    closeFd(&clientFd);
    // A waiting client is served before a pending stop.
    int r = waitReadable(listenFd, true, -1);
    if (r < 0)
        return AGENT_RC_CHANNEL_ERROR;
    // waitReadable reports a stop without saying whether a client is waiting too, so a poll with
    // no wait time asks the listening socket alone.
    pollfd listening{listenFd, POLLIN, 0};
    if (r == 5 && poll(&listening, 1, 0) <= 0) {
        TRACE_MIN(AGENT_CLI, "waitClientRequest : the agent has been asked to stop");
        return AGENT_RC_STOPPED;
    }
    int fd;
    do
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        TRACE_ERROR(AGENT_CLI, "waitClientRequest : failure on the accept CLI channel errno  %d",
                    errno);
        return AGENT_RC_CHANNEL_ERROR;
    }
    if (!peerIsRoot(fd)) {
        TRACE_ERROR(AGENT_CLI, "waitClientRequest : a client that is not root was refused");
        close(fd);
        return AGENT_RC_CHANNEL_ERROR;
    }
    // The connection is kept only once the peer check has passed; readService and answService then
    // work on it.
    clientFd = fd;
    return AGENT_RC_CHANNEL_DONE;
}

AgentReturnCode readService(CliServiceRequest* request) {
    char* buffer = reinterpret_cast<char*>(request);
    size_t filled = 0;
    // If the wait starts at 20000, the deadline is 25000. The first bytes move it once to 28000,
    // so a client that sends slowly cannot hold the main thread for longer than about 8 s.
    int64_t deadline = nowMs() + CLI_REQUEST_SECONDS * 1000;
    // Stays an error for each early exit except the timeout.
    AgentReturnCode result = AGENT_RC_CHANNEL_ERROR;
    while (filled < sizeof *request) {
        int r = waitReadable(clientFd, true, deadline);
        if (r == 0) {
            TRACE_ERROR(AGENT_CLI, "readService: read timeout expired");
            result = AGENT_RC_TIMEOUT;
            break;
        }
        if (r != 1)
            break;
        // A stream may deliver the request in pieces, so each read asks only for the bytes still
        // missing.
        ssize_t n = read(clientFd, buffer + filled, sizeof *request - filled);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the client closed before the request was complete; errno is not set then, so 0
        // is traced.
        if (n <= 0) {
            TRACE_ERROR(AGENT_CLI, "readBuff - error reading buff data from channel errno = %d",
                        n < 0 ? errno : 0);
            break;
        }
        // One overall deadline: the first bytes open a last few seconds for the rest.
        if (filled == 0)
            deadline += CLI_REQUEST_EXTRA_SECONDS * 1000;
        filled += static_cast<size_t>(n);
    }
    if (filled == sizeof *request)
        return AGENT_RC_CHANNEL_DONE;
    if (result != AGENT_RC_TIMEOUT)
        TRACE_ERROR(AGENT_CLI, "readService: error reading the service ID, read %d bytes",
                    static_cast<int32_t>(filled));
    closeFd(&clientFd);
    return result;
}

AgentReturnCode answService(int32_t answer) {
    AgentReturnCode r = writeBytes(clientFd, &answer, sizeof answer);
    if (r != AGENT_RC_CHANNEL_DONE)
        TRACE_ERROR(AGENT_CLI, "answService - error sending responseData");
    // One answer per connection: the client is dropped even when the send failed.
    closeFd(&clientFd);
    return r;
}

AgentReturnCode initClient() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TRACE_ERROR(AGENT_CLI, "initClientOnChannel: (CLI) failure creating the socket errno = %d",
                    errno);
        return AGENT_RC_CHANNEL_ERROR;
    }
    sockaddr_un address;
    if (!socketAddress(&address)) {
        close(fd);
        return AGENT_RC_CHANNEL_ERROR;
    }
    int r;
    do
        r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
        clientFd = fd;
        return AGENT_RC_CHANNEL_DONE;
    }
    // Saved first because close may change errno.
    int error = errno;
    close(fd);
    if (error == ENOENT) {
        // No socket file usually means no daemon, but the file can be missing while a daemon runs,
        // so isDaemonRunning decides which of the two is reported.
        if (isDaemonRunning() == DAEMON_NOT_RUNNING)
            return AGENT_RC_NOT_RUNNING;
        TRACE_ERROR(AGENT_CLI, "ERROR: daemon is running but CLI is not able to communicate with "
                               "it. Stop the daemon using some OS command and then start it again.");
        return AGENT_RC_CHANNEL_ERROR;
    }
    if (error == ETIMEDOUT || error == EAGAIN)
        return AGENT_RC_BUSY;
    // The socket file exists but nobody listens on it, for example after a daemon ended without
    // closeServer.
    if (error == ECONNREFUSED)
        return AGENT_RC_NOT_RUNNING;
    return AGENT_RC_CHANNEL_ERROR;
}

AgentReturnCode askService(const AgentCommand* command) {
    CliServiceRequest request;
    // The whole structure is sent, so unused fields must be zero and not leftover stack bytes.
    memset(&request, 0, sizeof request);
    request.id = command->row.id;
    request.count = command->count;
    // Whole fields are copied with their terminating NUL, which executeDaemonCommand requires in
    // each field that is counted.
    for (int32_t i = 0; i < command->count && i < AGENT_MAX_PARAMS; i++)
        memcpy(request.params[i], command->params[i], AGENT_PARAM_SIZE);
    AgentReturnCode r = writeBytes(clientFd, &request, sizeof request);
    if (r != AGENT_RC_CHANNEL_DONE)
        TRACE_ERROR(AGENT_CLI, "askService - (CLI) error sending service ID");
    return r;
}

// Collects the four bytes of the answer. If the daemon closes early, read returns 0 and the result
// is an error, which runDaemonCommand takes as success for a stop command.
AgentReturnCode getServiceAnsw(int32_t* answer) {
    char bytes[sizeof(int32_t)];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        if (waitReadable(clientFd, false, -1) != 1)
            break;
        ssize_t n = read(clientFd, bytes + filled, sizeof bytes - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
    }
    if (filled != sizeof bytes) {
        TRACE_MIN(AGENT_CLI, "getServiceAnsw - (CLI) error reading the daemon response");
        return AGENT_RC_CHANNEL_ERROR;
    }
    // Written only when complete, so on failure the caller's value is unchanged.
    memcpy(answer, bytes, sizeof bytes);
    return AGENT_RC_CHANNEL_DONE;
}

AgentReturnCode closeClient() {
    closeFd(&clientFd);
    return AGENT_RC_CHANNEL_DONE;
}
