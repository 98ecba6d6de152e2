// The server parameter set. The download is not built yet: the handler fails with a retry.
#include "agent/main/server_parameters.h"

#include "agent/common/trace/trace.h"

CommandResult brelAgentDownloadParametersCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelAgentDownloadParametersCommand - the parameter download is not "
                    "available");
    return CMD_RESULT_FAILED;
}
