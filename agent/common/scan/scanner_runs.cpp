// Scanner runs. The scanner tasks are not built yet: every task fails.
#include "agent/common/scan/scanner_runs.h"

#include <cstdio>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/sys_path.h"

char FENNcfgDir[FENN_CFG_DIR_SIZE] = "";

int getFENNIni(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    char path[1024];
    if (sysPath("/etc/fenn/fenn.ini", path, sizeof path) != 0) {
        buffer[0] = '\0';
        return 0;
    }
    int n = snprintf(buffer, size, "%s", path);
    return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int runFENNtask(int type, int force) {
    TRACE_ERROR(INVENTORY, "runFENNtask - scanner task %d (force %d) is not available", type,
                force);
    return 0;
}
