// The scan commands: software inventory, hardware and full hardware scans, use snapshot and
// use report, run by the scheduler through the scanner.
#pragma once

#include "agent/main/command_queue.h"

// Handlers of the scheduled scan commands; the descriptor and the data may be null. Each
// returns a CommandResult.
CommandResult brelScanInventoryCommand(CommandDescriptor* descriptor, void* data);
CommandResult brelSystemConfigurationUpdateCommand(CommandDescriptor* descriptor, void* data);
CommandResult brelSystemFullHWScanCommand(CommandDescriptor* descriptor, void* data);
CommandResult brelSystemUseSnapshotCommand(CommandDescriptor* descriptor, void* data);
CommandResult brelSystemUseReportCommand(CommandDescriptor* descriptor, void* data);
// Asks a running inventory scan to stop (agent shutdown).
void brelScanInventoryCommandStop();
// 1 while a software inventory scan runs, else 0.
int isInventoryRunning();
// The use setup of the scanner. Returns 0 on success, non-zero otherwise.
int useSetupExecute();
