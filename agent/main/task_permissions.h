// Task permissions: keep conflicting agent tasks from running at the same time.
#pragma once

// Starts the manager. Returns 0, or 1 when its lock cannot be made.
int init_taskmgr();
// Wakes every waiter. Returns 0.
int stop_taskmgr();
// Frees the manager and wakes every waiter. Returns 0 on success.
int close_taskmgr();
