// Certificate polling and the resets of the agent's files. Not built yet: the polling fails with a
// retry and the removals fail, so nothing is ever deleted.
#include "agent/main/cert_polling.h"

#include "agent/common/trace/trace.h"

CommandResult brelCertificatePollingCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelCertificatePollingCommand - certificate polling is not available");
    return CMD_RESULT_FAILED;
}

int deleteCacheUploadFiles() {
    TRACE_ERROR(CORE, "deleteCacheUploadFiles - removing the agent files is not available");
    return 1;
}

void deleteLogAndFfdcFiles() {
    TRACE_ERROR(CORE, "deleteLogAndFfdcFiles - removing the agent logs is not available");
}
