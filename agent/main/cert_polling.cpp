// Certificate polling and the resets of the agent's files. Not built yet: the polling fails with a
// retry and the removals fail, so nothing is ever deleted.
#include "agent/main/cert_polling.h"

#include "agent/cache/agent_cache.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/reset_cache_command.h"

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

void executeInvalidCatalogProcessing(int64_t reason) {
    char text[BREL_INT64_TEXT_SIZE];
    TRACE_MIN(CORE, "executeInvalidCatalogProcessing - Reset cache needed because of: %s",
              brelInt64toA(text, reason));
    if (getCommandPeriod(brelAgentResetCacheCommand, nullptr) == QUEUE_OK) {
        TRACE_MIN(CORE, "executeInvalidCatalogProcessing - reset cache already enqueued");
        return;
    }
    if (setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0) != 0 || writeAllToAgentCache() != 0) {
        TRACE_ERROR(CORE, "executeInvalidCatalogProcessing - failed to save new timestamp");
        return;
    }
    int32_t at = schedulerNow() + 5;
    CommandDescriptor d{brelAgentResetCacheCommand, at, 0, 600};
    if (pushCommand(&d, 0) != QUEUE_OK)
        TRACE_ERROR(CORE, "executeInvalidCatalogProcessing - failed to shcedule new command");
}
