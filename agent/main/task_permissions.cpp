// Task permissions. Not built yet: the manager starts and stops empty.
#include "agent/main/task_permissions.h"

int init_taskmgr() { return 0; }
int stop_taskmgr() { return 0; }
int close_taskmgr() { return 0; }
