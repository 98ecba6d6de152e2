// The daemon life cycle: the -g start with its status pipe, the foreground run and the stop.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// Size of the start status header on the status pipe: int32 code, int32 text length.
constexpr int32_t START_STATUS_HEADER_SIZE = 8;

// The -g handler: starts the daemon and returns the last status it reported, or 2 when it
// could not be started.
AgentReturnCode startAsDaemon(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// The daemon-side -e handler: runs the ordered shutdown and returns 5 (stopped).
AgentReturnCode stopAgentCMD(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// The -f handler: runs the service in this process. Returns 20 after a normal stop, else the
// start failure code.
AgentReturnCode serviceMainNotDeamon(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// Runs the daemon in the daemon child. Returns 20 after a normal stop, else a failure code.
AgentReturnCode dispatchService();

// Results of writing to the status pipe.
enum StatusPipeResult : int32_t {
    STATUS_SENT = 0,
    STATUS_NOT_SENT = 1, // a write failed
};

// Writes one start status message (header, then `length` bytes of `text`) to `fd`.
[[nodiscard]] StatusPipeResult put_msg(int fd, int32_t code, const char* text, int32_t length);
// Reports `code` without text on the status pipe (descriptor 0) and closes it.
void notifyFatherProc(int32_t code);
