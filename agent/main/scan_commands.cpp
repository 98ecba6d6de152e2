// The scan commands. Not built yet: every handler fails with a retry.
#include "agent/main/scan_commands.h"

#include "agent/common/trace/trace.h"

int brelScanInventoryCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelScanInventoryCommand - the inventory scan is not available");
    return 0;
}

int brelSystemConfigurationUpdateCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemConfigurationUpdateCommand - the hardware scan is not available");
    return 0;
}

int brelSystemFullHWScanCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemFullHWScanCommand - the full hardware scan is not available");
    return 0;
}

int brelSystemUseSnapshotCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemUseSnapshotCommand - the use snapshot is not available");
    return 0;
}

int brelSystemUseReportCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelSystemUseReportCommand - the use report is not available");
    return 0;
}

void brelScanInventoryCommandStop() {}
