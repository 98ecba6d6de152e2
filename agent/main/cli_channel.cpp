// The command-line channel, client side. The channel is not built yet: no daemon can be
// reached, so every connection attempt reports that the daemon is not running.
#include "agent/main/cli_channel.h"

#include "agent/common/trace/trace.h"

int initClient() {
    TRACE_MIN(AGENT_CLI, "initClient - the command-line channel is not available");
    return 6;
}

int askService(const AgentCommand*) {
    return 4;
}

int getServiceAnsw(int32_t*) {
    return 4;
}

int closeClient() {
    return 3;
}
