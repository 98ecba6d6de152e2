// Scanner runs. The scanner tasks are not built yet: every task fails.
#include "agent/common/scan/scanner_runs.h"

#include <cstdio>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/sys_path.h"
#include "agent/common/utility/unix/child_process.h"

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

int resetFENNcache() {
    char path[FENN_CFG_DIR_SIZE + 8];
    int n = snprintf(path, sizeof path, "%s/fennfs", FENNcfgDir);
    if (FENNcfgDir[0] == '\0' || n < 0 || static_cast<size_t>(n) >= sizeof path) {
        TRACE_ERROR(INVENTORY, "fennfs execution failed - status =%d", -1);
        return -1;
    }
    const char* const argv[] = {path, "-reset", nullptr};
    int32_t code = -1;
    if (brel_spawnv(argv, FENNcfgDir, BREL_WAIT_BY_PID, 0, &code) != SPAWN_NORMAL_END ||
        code != 0) {
        TRACE_ERROR(INVENTORY, "fennfs execution failed - status =%d", code);
        return -1;
    }
    return 0;
}
