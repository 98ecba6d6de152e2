// Work, schedule and capture commands. Not built yet: each handler fails with the code it
// gives for an unexpected result.
#include "agent/main/work_commands.h"

#include "agent/common/trace/trace.h"

namespace {

int32_t notAvailable(const char* handler, int32_t code) {
    TRACE_ERROR(AGENT_CLI, "%s - the command is not available", handler);
    return code;
}

} // namespace

int32_t captureCoreData(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("captureCoreData", 1);
}

int32_t execPlugin(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execPlugin", 25);
}

int32_t scheduleInventory(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("scheduleInventory", 18);
}

int32_t execSyncSwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSyncSwScan", 25);
}

int32_t execSyncHwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSyncHwScan", 25);
}

int32_t getNewParameters(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("getNewParameters", 25);
}

int32_t readParametersFile(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("readParametersFile", 1);
}

int32_t prepareUpload(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return prepareUploadStaging(0);
}

int32_t prepareUploadStaging(int32_t local) {
    TRACE_ERROR(AGENT_CLI, "prepareUpload - staging is not available (local %d)", local);
    return 1;
}

int32_t execCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execCmds", 1);
}

int32_t dumpCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("dumpCmds", 1);
}

int32_t execFennSwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execFennSwScan", 47);
}

int32_t execFennFsScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execFennFsScan", 47);
}

int32_t execFullHwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execFullHwScan", 25);
}

int32_t execSelfUpdate(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSelfUpdate", 25);
}
