// Task permissions: keep conflicting agent tasks from running at the same time.
//
// Each task has a running flag and a fixed list of the tasks whose running keeps it from
// starting (the list always holds the task itself). Every release wakes all waiters, and each
// re-tests its own list. Once stop_taskmgr has been called, every wait ends at once with
// success, without the task being marked running.
#pragma once

#include <cstdint>

// Task ids.
constexpr int32_t TASK_PLUGIN = 0;
constexpr int32_t TASK_HW_SCAN = 1;
constexpr int32_t TASK_SW_SCAN = 2;
constexpr int32_t TASK_UPLOAD = 3;
constexpr int32_t TASK_RESET_CACHE = 4;
constexpr int32_t TASK_PARAMETERS = 5;
constexpr int32_t TASK_FULL_HW_SCAN = 6;
constexpr int32_t TASK_PREPARE_UPLOAD = 7;
constexpr int32_t TASK_USE_SNAPSHOT = 8;
constexpr int32_t TASK_USE_REPORT = 9;
constexpr int32_t TASK_SELF_UPDATE = 10;
constexpr int32_t TASK_COUNT = 11;
// A command without a task: never locked; the calls below return 0 for it at once.
constexpr int32_t TASK_NONE = -123;

// Starts (or restarts) the manager with no task running. Returns 0, or 1 when its lock
// cannot be made.
int init_taskmgr();
// Marks the manager stopping and wakes every waiter. Returns 0.
int stop_taskmgr();
// Closes the manager: every waiter is woken and ends, later calls are refused (release stays
// harmless). Returns 0 on success.
int close_taskmgr();

// Waits at most `seconds` until no task of the list of `task` runs, then marks it running.
// Returns 0 permitted (or the manager is stopping: then nothing is marked), 4 timed out,
// 1 error (task id outside 0..10, manager not started or closed, lock error).
int acquire_task_permissions(int32_t task, int32_t seconds);
// As acquire_task_permissions without waiting. Returns 0 permitted, 2 a conflicting task
// runs, 1 error.
int try_acquire_task_permissions(int32_t task);
// Clears the running flag of `task` and wakes every waiter. Returns 0, or 1 for a task id
// outside 0..10 or a lock error.
int release_task_permissions(int32_t task);
// Returns 1 while `task` is marked running, else 0.
int is_running(int32_t task);
