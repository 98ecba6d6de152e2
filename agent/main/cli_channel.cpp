// The command-line channel, client side. The channel is not built yet: no daemon can be
// reached, so every connection attempt reports that the daemon is not running.
#include "agent/main/cli_channel.h"

#include "agent/common/trace/trace.h"

AgentReturnCode initClient() {
    TRACE_MIN(AGENT_CLI, "initClient - the command-line channel is not available");
    return AGENT_RC_NOT_RUNNING;
}

AgentReturnCode askService(const AgentCommand*) {
    return AGENT_RC_CHANNEL_ERROR;
}

AgentReturnCode getServiceAnsw(int32_t*) {
    return AGENT_RC_CHANNEL_ERROR;
}

AgentReturnCode closeClient() {
    return AGENT_RC_CHANNEL_DONE;
}
