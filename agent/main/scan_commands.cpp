// The scan commands. Not built yet: every handler fails with a retry.
#include "agent/main/scan_commands.h"

#include "agent/common/trace/trace.h"

CommandResult brelScanInventoryCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelScanInventoryCommand - the inventory scan is not available");
    return CMD_RESULT_FAILED;
}

CommandResult brelSystemConfigurationUpdateCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemConfigurationUpdateCommand - the hardware scan is not available");
    return CMD_RESULT_FAILED;
}

CommandResult brelSystemFullHWScanCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemFullHWScanCommand - the full hardware scan is not available");
    return CMD_RESULT_FAILED;
}

CommandResult brelSystemUseSnapshotCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemUseSnapshotCommand - the use snapshot is not available");
    return CMD_RESULT_FAILED;
}

CommandResult brelSystemUseReportCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemUseReportCommand - the use report is not available");
    return CMD_RESULT_FAILED;
}

void brelScanInventoryCommandStop() {}

int isInventoryRunning() {
    return 0;
}

int useSetupExecute() {
    TRACE_MIN(CORE, "useSetupExecute - the use setup is not available");
    return -1;
}
