// Work, schedule and capture commands. Not built yet: each handler fails with the code it
// gives for an unexpected result.
#include "agent/main/work_commands.h"

#include "agent/common/trace/trace.h"

namespace {

AgentReturnCode notAvailable(const char* handler, AgentReturnCode code) {
    TRACE_ERROR(AGENT_CLI, "%s - the command is not available", handler);
    return code;
}

} // namespace

AgentReturnCode captureCoreData(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("captureCoreData", AGENT_RC_FAILED);
}

AgentReturnCode execPlugin(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execPlugin", AGENT_RC_UNEXPECTED);
}

AgentReturnCode scheduleInventory(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("scheduleInventory", AGENT_RC_SCHEDULE_FAILED);
}

AgentReturnCode execSyncSwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSyncSwScan", AGENT_RC_UNEXPECTED);
}

AgentReturnCode execSyncHwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSyncHwScan", AGENT_RC_UNEXPECTED);
}

AgentReturnCode getNewParameters(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("getNewParameters", AGENT_RC_UNEXPECTED);
}

AgentReturnCode readParametersFile(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("readParametersFile", AGENT_RC_FAILED);
}

AgentReturnCode prepareUpload(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return prepareUploadStaging(0);
}

AgentReturnCode prepareUploadStaging(int32_t local) {
    TRACE_ERROR(AGENT_CLI, "prepareUpload - staging is not available (local %d)", local);
    return AGENT_RC_FAILED;
}

AgentReturnCode execCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execCmds", AGENT_RC_FAILED);
}

AgentReturnCode dumpCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("dumpCmds", AGENT_RC_FAILED);
}

AgentReturnCode execFennSwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execFennSwScan", AGENT_RC_SW_SCAN_INCOMPLETE);
}

AgentReturnCode execFennFsScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execFennFsScan", AGENT_RC_SW_SCAN_INCOMPLETE);
}

AgentReturnCode execFullHwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execFullHwScan", AGENT_RC_UNEXPECTED);
}

AgentReturnCode execSelfUpdate(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSelfUpdate", AGENT_RC_UNEXPECTED);
}
