// Socket streams: the stop pipe of the listening sockets. The sockets themselves are not
// built yet.
#include "agent/net/socket_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"

namespace {
int stopPipe[2] = {-1, -1};
} // namespace

int initServerSocketIF() {
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
        TRACE_ERROR(NETWORK, "error creating pipe (%d)", errno);
        stopPipe[0] = stopPipe[1] = -1;
        return -1;
    }
    return 0;
}

int stopServerSocketIF() {
    if (stopPipe[1] < 0)
        return 0;
    int r = close(stopPipe[1]);
    stopPipe[1] = -1;
    if (r != 0) {
        TRACE_ERROR(NETWORK, "error closing write end of the pipe (%d)", errno);
        return -1;
    }
    return 0;
}

int closeServerSocketIF() {
    for (int& fd : stopPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    return 0;
}
