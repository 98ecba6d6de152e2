// The self-update. Not built yet: the handler fails with a retry.
#include "agent/main/self_update.h"

#include "agent/common/trace/trace.h"

CommandResult brelAgentCheckForNewAgentCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelAgentCheckForNewAgentCommand - the self-update is not available");
    return CMD_RESULT_FAILED;
}
