// The scheduled Reset Cache command. Not built yet: it fails with a retry.
#include "agent/main/reset_cache_command.h"

#include "agent/common/trace/trace.h"

CommandResult brelAgentResetCacheCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelAgentResetCacheCommand - the cache reset is not available");
    return CMD_RESULT_FAILED;
}
