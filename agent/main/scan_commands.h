// The scan commands: the scheduled hardware, full hardware, software inventory, use snapshot
// and use report commands, the inventory thread that runs the software scans in the
// background, the synchronous scans of the command line and the server's rescan requests
// (scan, plug-in, upload), the use setup and the preparation of the upload directory's copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/main/command_queue.h"

// Results of the synchronous scans beyond CMD_RESULT_FAILED and CMD_RESULT_OK; the
// command-line handlers map them to their return codes.
constexpr CommandResult SCAN_RESULT_INCOMPLETE = static_cast<CommandResult>(14);
constexpr CommandResult SCAN_RESULT_UPLOAD_FAILED = static_cast<CommandResult>(16);
constexpr CommandResult SCAN_RESULT_ALREADY_SCANNING = static_cast<CommandResult>(17);
constexpr CommandResult SCAN_RESULT_HW_SCAN_FAILED = static_cast<CommandResult>(18);
constexpr CommandResult SCAN_RESULT_PLUGIN_FAILED = static_cast<CommandResult>(19);
constexpr CommandResult SCAN_RESULT_HW_UPLOAD_FAILED = static_cast<CommandResult>(20);
constexpr CommandResult SCAN_RESULT_CACHE_RESET_FAILED = static_cast<CommandResult>(47);

// 1 while a software inventory scan runs (on the inventory thread or synchronously).
extern std::atomic<int32_t> scanning;
// 1 while a synchronous hardware scan of the command line or a server request runs.
extern std::atomic<int32_t> sync_hw_scan_pending;

// Handlers of the scheduled scan commands; the descriptor and the data may be null.
// Inventory Scan: starts the inventory thread. CMD_RESULT_OK started, CMD_RESULT_FAILED busy
// or error.
CommandResult brelScanInventoryCommand(CommandDescriptor* descriptor, void* data);
// System Configuration Update: unforced hardware scan. CMD_RESULT_OK when the task was done or
// skipped, else CMD_RESULT_FAILED.
CommandResult brelSystemConfigurationUpdateCommand(CommandDescriptor* descriptor, void* data);
// Inventory HW Scan: forced full hardware scan, no plug-in, no upload. As above.
CommandResult brelSystemFullHWScanCommand(CommandDescriptor* descriptor, void* data);
// Use Snapshot Mode: the use setup when it has not run, then the snapshot. CMD_RESULT_OK,
// CMD_RESULT_DONE when not allowed (the command leaves the queue), CMD_RESULT_FAILED.
CommandResult brelSystemUseSnapshotCommand(CommandDescriptor* descriptor, void* data);
// Use Report Mode: the snapshot when none was taken, then the forced report. As above.
CommandResult brelSystemUseReportCommand(CommandDescriptor* descriptor, void* data);
// Stops the inventory thread at agent shutdown; a scan in progress is not interrupted here
// (the scanner itself ends with the child-process layer's shutdown).
void brelScanInventoryCommandStop();

// Run operation of the inventory thread: scanInvFunction, then the thread's status is set to
// stopped so that the next Inventory Scan can start it again.
void* brelScanInvFunctionAsynchCommand(void* unused);
// Local software scan, then the remote one when remoteSwScaneEnabled is set. CMD_RESULT_OK,
// SCAN_RESULT_INCOMPLETE when a scan failed or was skipped, CMD_RESULT_FAILED when the
// remote setting cannot be read.
CommandResult scanInvFunction();
// Synchronous software scan (-sw, server rescan): scanner cache reset, scans, upload.
// SCAN_RESULT_ALREADY_SCANNING, SCAN_RESULT_CACHE_RESET_FAILED, SCAN_RESULT_UPLOAD_FAILED,
// else the result of scanInvFunction.
CommandResult brelScanInvFunctionSynchCommand(CommandDescriptor* descriptor, void* data);
// Synchronous hardware scan (-hw, server rescan): forced scan, plug-in, upload of everything.
// CMD_RESULT_OK, SCAN_RESULT_HW_SCAN_FAILED, SCAN_RESULT_PLUGIN_FAILED,
// SCAN_RESULT_HW_UPLOAD_FAILED.
CommandResult brelSyncHwScanCommand(CommandDescriptor* descriptor, void* data);
// Forced full hardware scan. CMD_RESULT_OK when the task was done or skipped, else
// CMD_RESULT_FAILED.
CommandResult brelFullHwScanCoreFunction();
// -fullhw: full hardware scan, plug-in, upload of the full hardware results. Results as for
// brelSyncHwScanCommand.
CommandResult brelFullHwScanCommand(CommandDescriptor* descriptor, void* data);
// Runs the Plug In handler. Returns 1 when it gave CMD_RESULT_OK or CMD_RESULT_DONE, else 0.
int doPlugin();
// The use setup: runs the use scanner's setup when useSignaturesVersion is set. Returns 0 on
// success (useScanPerformed becomes 1); -1 when the version is 0 or unreadable (nothing
// changes); else the scanner's non-zero result (useScanPerformed and useSignaturesVersion
// become 0).
int useSetupExecute();
// 1 while a software inventory scan runs, else 0.
int isInventoryRunning();
// Copies every regular file of the upload directory into a fresh "temp" subdirectory of it.
// CMD_RESULT_OK, or CMD_RESULT_FAILED (also when a copy fails).
CommandResult brelAgentPrepareUpload(CommandDescriptor* descriptor, void* data);
