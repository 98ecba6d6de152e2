// Work, schedule and capture commands. Not built yet: each handler fails with the code it
// gives for an unexpected result.
#include "agent/main/work_commands.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "agent/common/trace/trace.h"
#include "agent/main/command_queue.h"
#include "agent/main/plugin_command.h"
#include "agent/main/server_parameters.h"
#include "agent/main/task_permissions.h"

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
    // The plug-in's results as the command line reports them; any other result gives 25.
    static const struct {
        CommandResult result;
        AgentReturnCode code;
    } pluginCodes[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {CMD_RESULT_DONE, AGENT_RC_OK},
        {CMD_RESULT_FAILED, AGENT_RC_FAILED},
        {CMD_RESULT_NO_CONNECTION, AGENT_RC_FAILED},
        {CMD_RESULT_INVALID_CATALOG, AGENT_RC_INTERNAL_PROBLEM},
        {CMD_RESULT_TIME_NOT_IN_SYNC, AGENT_RC_CLOCK_NOT_ALIGNED},
        {CMD_RESULT_RETRY, AGENT_RC_BUSY},
        {CMD_RESULT_REFUSED, AGENT_RC_AGENT_NOT_RECOGNIZED},
    };
    CommandResult rc = executeSerializedCommand(TASK_PLUGIN, brelAgentGetNodeCommand, nullptr);
    for (const auto& row : pluginCodes)
        if (row.result == rc)
            return row.code;
    return AGENT_RC_UNEXPECTED;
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

AgentReturnCode getNewParameters(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    // The download's results as the command line reports them; any other result gives 25.
    static const struct {
        CommandResult result;
        AgentReturnCode code;
    } parameterCodes[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {CMD_RESULT_NO_CONNECTION, AGENT_RC_CHANNEL_ERROR},
        {CMD_RESULT_INVALID_CATALOG, AGENT_RC_INTERNAL_PROBLEM},
        {CMD_RESULT_REFUSED, AGENT_RC_AGENT_NOT_RECOGNIZED},
    };
    char dir[AGENT_PARAM_SIZE] = "";
    if (params != nullptr && count > 0)
        snprintf(dir, sizeof dir, "%s", params[0]);
    size_t length = strlen(dir);
    if (length > 0 && (dir[length - 1] == '/' || dir[length - 1] == '\\'))
        dir[length - 1] = '\0';
    struct stat st;
    if (dir[0] == '\0' || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        TRACE_ERROR(AGENT_CLI, "the directory does not exist. Exiting...");
        return AGENT_RC_FAILED;
    }
    CommandResult rc =
        executeSerializedCommand(TASK_PARAMETERS, brelAgentDownloadParametersCommand, dir);
    for (const auto& row : parameterCodes)
        if (row.result == rc)
            return row.code;
    return AGENT_RC_UNEXPECTED;
}

AgentReturnCode readParametersFile(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    if (params == nullptr || count < 1)
        return AGENT_RC_FAILED;
    ReadParametersData data{params[0], count > 1 ? params[1] : ""};
    CommandResult rc =
        executeSerializedCommand(TASK_PARAMETERS, brelAgentReadParametersCommand, &data);
    return rc == CMD_RESULT_OK ? AGENT_RC_OK : AGENT_RC_FAILED;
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
