// The boot script and its links. Not built yet: -i and -r fail.
#include "agent/main/unix/common/boot_script.h"

#include "agent/common/trace/trace.h"

AgentReturnCode serviceInstall(char (*)[AGENT_PARAM_SIZE], int32_t) {
    TRACE_ERROR(AGENT_CLI, "serviceInstall - the boot service is not available");
    return AGENT_RC_FAILED;
}

AgentReturnCode serviceRemove(char (*)[AGENT_PARAM_SIZE], int32_t) {
    TRACE_ERROR(AGENT_CLI, "serviceRemove - the boot service is not available");
    return AGENT_RC_FAILED;
}
