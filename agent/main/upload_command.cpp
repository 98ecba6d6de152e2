// The upload of staged scan results. Not built yet: the handler fails with a retry.
#include "agent/main/upload_command.h"

#include "agent/common/trace/trace.h"

CommandResult brelAgentUploadDataCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelAgentUploadDataCommand - the upload is not available");
    return CMD_RESULT_FAILED;
}
