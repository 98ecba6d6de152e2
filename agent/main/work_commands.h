// Handlers of the work, schedule and capture commands. Each takes the parameter fields and
// their count and returns an AgentReturnCode.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// -capture: first-failure capture of the logs and the configuration (captureFiles with the
// capture list and directory of the logging set-up), then message 33. 0, 1.
AgentReturnCode captureCoreData(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -p: plug-in now. 0, 1, 7, 25, 38, 39, 66.
AgentReturnCode execPlugin(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -s and the empty option: resets the scanner's cache and queues a one-off Inventory Scan
// 10 s ahead. 19 scheduled, 18 not, 7 the scanner's cache cannot be reset.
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
// -cmds (command line): asks the daemon to save its queue (-dump_cmds, its message printed),
// then prints the schedule of cmds.properties on the console without writing the state files.
// 0, 1 when the caches cannot be loaded.
AgentReturnCode execCmds(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -dump_cmds: saves the live queue to cmds.properties. 0, 1.
AgentReturnCode dumpCmds(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -swscan args: runs the software scanner with these arguments. 0, 47.
AgentReturnCode execFennSwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -scanfs args: runs the file-system scanner with these arguments. 0, 47.
AgentReturnCode execFennFsScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -fullhw: full hardware scan, plug-in and upload now. 0, 25, 48.
AgentReturnCode execFullHwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -selfupdate [force]: checks for a new agent now; the single parameter, when given, is the
// handler's data. 65 an update starts, 64 the agent is current, 25 anything else (also no
// task permission within 300 s).
AgentReturnCode execSelfUpdate(char (*params)[AGENT_PARAM_SIZE], int32_t count);

// Resets the scanner's cache. Returns AGENT_RC_OK, or AGENT_RC_BUSY when it cannot be reset
// (the software scanner runs, for example).
int32_t execResetFENNcache();
// The catalogue message of the display name of scheduled command `id`: 120 + id for the
// twelve commands, else -1 (traced).
int32_t command_id_to_orl_key(int32_t id);

// Results of captureFiles.
enum CaptureResult : int32_t {
    CAPTURE_DONE = 0,
    CAPTURE_FAILED = 1,
};
// The capture of -capture: copies every existing regular file of `list` (double-quoted paths;
// text before the first quote ignored, each path trimmed) into captureDir + "/" + the UTC date
// of `now` as YYYY.MM.DD + "/", made with its parents. A file whose name was taken already in
// this capture is copied as name.2, name.3 and so on. Returns CAPTURE_DONE, or CAPTURE_FAILED
// for an empty capture directory, a target that cannot be made or is longer than 511
// characters, or a failed copy (traced).
[[nodiscard]] CaptureResult captureFiles(const char* list, const char* captureDir, int32_t now);
