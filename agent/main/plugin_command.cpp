// The plug-in command. The exchange with the server is not built yet: the handler fails
// with a retry.
#include "agent/main/plugin_command.h"

#include "agent/common/trace/trace.h"
#include "agent/main/command_scheduler.h"

CommandResult brelAgentGetNodeCommand(CommandDescriptor*, void*) {
    TRACE_ERROR(CORE, "brelAgentGetNodeCommand - the plug-in is not available");
    return CMD_RESULT_FAILED;
}

int brelAgentInitPolling() {
    return 1;
}

void pluginUnknownAgent() {
    if (schedulePlugin(3) != QUEUE_OK)
        TRACE_ERROR(CORE, "pluginUnknownAgent -push plugin failure");
}

QueueResult schedulePlugin(int delay) {
    int32_t at = schedulerNow() + delay;
    CommandDescriptor d{brelAgentGetNodeCommand, at, at, 180};
    return pushCommand(&d, 0);
}
