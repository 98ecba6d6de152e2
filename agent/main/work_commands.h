// Handlers of the work, schedule and capture commands. Each takes the parameter fields and
// their count and returns an AgentReturnCode.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// -capture: first-failure capture of the logs and the configuration. 0, 1.
AgentReturnCode captureCoreData(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -p: plug-in now. 0, 1, 7, 25, 38, 39, 66.
AgentReturnCode execPlugin(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -s and the empty option: queues an inventory scan. 19 scheduled, 18 not, 7 scanner busy.
AgentReturnCode scheduleInventory(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -sw: software scan and upload now. 0, 25, 47, 50, 51.
AgentReturnCode execSyncSwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -hw: hardware scan, plug-in and upload now. 0, 25, 48, 49, 50, 63.
AgentReturnCode execSyncHwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -param directory: download parameters now. 0, 1, 4, 25, 39, 66.
AgentReturnCode getNewParameters(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -read_parameters file directory: applies a local parameters file. 0, 1.
AgentReturnCode readParametersFile(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -prepare_upload in the daemon: stages the upload files. 0, 1.
AgentReturnCode prepareUpload(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// The staging itself; `local` is 1 in the command-line process (no daemon runs), which
// stages without a task permission. 0, 1.
AgentReturnCode prepareUploadStaging(int32_t local);
// -cmds: prints the command schedule. 0, 1.
AgentReturnCode execCmds(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -dump_cmds: saves the live queue to cmds.properties. 0, 1.
AgentReturnCode dumpCmds(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -swscan args: runs the software scanner with these arguments. 0, 47.
AgentReturnCode execFennSwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -scanfs args: runs the file-system scanner with these arguments. 0, 47.
AgentReturnCode execFennFsScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -fullhw: full hardware scan, plug-in and upload now. 0, 25, 48.
AgentReturnCode execFullHwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -selfupdate [force]: checks for a new agent now. 65, 64, 25.
AgentReturnCode execSelfUpdate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
