// The daemon life cycle. The status pipe messages and the stop are built; starting the
// daemon itself is not available yet and fails with 2.
#include "agent/main/unix/common/daemon.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "agent/common/trace/trace.h"
#include "agent/main/agent_service.h"

namespace {

StatusPipeResult writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return STATUS_NOT_SENT;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return STATUS_SENT;
}

} // namespace

StatusPipeResult put_msg(int fd, int32_t code, const char* text, int32_t length) {
    char header[START_STATUS_HEADER_SIZE];
    int32_t textLength = text != nullptr && length > 0 ? length : 0;
    memcpy(header, &code, sizeof code);
    memcpy(header + sizeof code, &textLength, sizeof textLength);
    if (writeAll(fd, header, sizeof header) != STATUS_SENT)
        return STATUS_NOT_SENT;
    if (textLength > 0 && writeAll(fd, text, static_cast<size_t>(textLength)) != STATUS_SENT)
        return STATUS_NOT_SENT;
    return STATUS_SENT;
}

void notifyFatherProc(int32_t code) {
    if (put_msg(0, code, nullptr, 0) != STATUS_SENT)
        TRACE_ERROR(START_STOP, "Cannot report the start status %d, errno %d", code, errno);
    close(0);
}

AgentReturnCode startAsDaemon(char (*)[AGENT_PARAM_SIZE], int32_t) {
    TRACE_ERROR(START_STOP, "startAsDaemon - starting the daemon is not available");
    return AGENT_RC_START_FAILED;
}

AgentReturnCode stopAgentCMD(char (*)[AGENT_PARAM_SIZE], int32_t) {
    serviceFinalization();
    return AGENT_RC_STOPPED;
}

AgentReturnCode serviceMainNotDeamon(char (*)[AGENT_PARAM_SIZE], int32_t) {
    TRACE_ERROR(START_STOP, "serviceMainNotDeamon - the service is not available");
    return AGENT_RC_START_FAILED;
}

AgentReturnCode dispatchService() {
    TRACE_ERROR(START_STOP, "dispatchService - the service is not available");
    return AGENT_RC_START_FAILED;
}
