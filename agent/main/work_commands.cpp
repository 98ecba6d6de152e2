// Work, schedule and capture commands. Not built yet: each handler fails with the code it
// gives for an unexpected result.
#include "agent/main/work_commands.h"

#include "agent/common/trace/trace.h"

#include <vector>

#include "agent/common/scan/scanner_runs.h"
#include "agent/main/command_queue.h"
#include "agent/main/scan_commands.h"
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
    return notAvailable("execPlugin", AGENT_RC_UNEXPECTED);
}

AgentReturnCode scheduleInventory(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("scheduleInventory", AGENT_RC_SCHEDULE_FAILED);
}

AgentReturnCode execSyncSwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    static const struct {
        CommandResult result;
        AgentReturnCode code;
    } mapping[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {SCAN_RESULT_INCOMPLETE, AGENT_RC_SW_SCAN_INCOMPLETE},
        {SCAN_RESULT_CACHE_RESET_FAILED, AGENT_RC_SW_SCAN_INCOMPLETE},
        {SCAN_RESULT_UPLOAD_FAILED, AGENT_RC_SCAN_UPLOAD_FAILED},
        {SCAN_RESULT_ALREADY_SCANNING, AGENT_RC_AGENT_BUSY},
    };
    CommandResult rc =
        executeSerializedCommand(TASK_SW_SCAN, brelScanInvFunctionSynchCommand, nullptr);
    for (const auto& row : mapping) {
        if (row.result == rc)
            return row.code;
    }
    return AGENT_RC_UNEXPECTED;
}

AgentReturnCode execSyncHwScan(char (*params)[AGENT_PARAM_SIZE], int32_t) {
    static const struct {
        CommandResult result;
        AgentReturnCode code;
    } mapping[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {SCAN_RESULT_HW_SCAN_FAILED, AGENT_RC_HW_SCAN_INCOMPLETE},
        {SCAN_RESULT_PLUGIN_FAILED, AGENT_RC_SCAN_PLUGIN_FAILED},
        {SCAN_RESULT_HW_UPLOAD_FAILED, AGENT_RC_SCAN_UPLOAD_FAILED},
    };
    int32_t idle = 0;
    if (!sync_hw_scan_pending.compare_exchange_strong(idle, 1)) {
        TRACE_ERROR(AGENT_CLI, "Hardware scan command is currently pending(plugin, "
                               "upload_vm_hierarchies, upload_measures), cannot run another one "
                               "in the same time.");
        return AGENT_RC_STILL_PROCESSING;
    }
    CommandResult rc = executeSerializedCommand(TASK_HW_SCAN, brelSyncHwScanCommand, params);
    sync_hw_scan_pending.store(0);
    for (const auto& row : mapping) {
        if (row.result == rc)
            return row.code;
    }
    return AGENT_RC_UNEXPECTED;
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
    CommandResult rc =
        local != 0 ? brelAgentPrepareUpload(nullptr, nullptr)
                   : executeSerializedCommand(TASK_PREPARE_UPLOAD, brelAgentPrepareUpload, nullptr);
    return rc == CMD_RESULT_OK ? AGENT_RC_OK : AGENT_RC_FAILED;
}

AgentReturnCode execCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execCmds", AGENT_RC_FAILED);
}

AgentReturnCode dumpCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("dumpCmds", AGENT_RC_FAILED);
}

AgentReturnCode execFennSwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    std::vector<const char*> args;
    for (int32_t i = 0; params != nullptr && i < count && i < AGENT_MAX_PARAMS; i++)
        args.push_back(params[i]);
    if (runFENNprogram("fennsw", args.data(), static_cast<int32_t>(args.size())) != SCAN_PATH_OK)
        return AGENT_RC_SW_SCAN_INCOMPLETE;
    return AGENT_RC_OK;
}

AgentReturnCode execFennFsScan(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    std::vector<const char*> args;
    for (int32_t i = 0; params != nullptr && i < count && i < AGENT_MAX_PARAMS; i++)
        args.push_back(params[i]);
    if (runFENNprogram("fennfs", args.data(), static_cast<int32_t>(args.size())) != SCAN_PATH_OK)
        return AGENT_RC_SW_SCAN_INCOMPLETE;
    return AGENT_RC_OK;
}

AgentReturnCode execFullHwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    CommandResult rc = executeSerializedCommand(TASK_FULL_HW_SCAN, brelFullHwScanCommand, nullptr);
    if (rc == CMD_RESULT_OK)
        return AGENT_RC_OK;
    if (rc == SCAN_RESULT_HW_SCAN_FAILED)
        return AGENT_RC_HW_SCAN_INCOMPLETE;
    return AGENT_RC_UNEXPECTED;
}

AgentReturnCode execSelfUpdate(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execSelfUpdate", AGENT_RC_UNEXPECTED);
}
