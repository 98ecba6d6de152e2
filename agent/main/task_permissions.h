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
// A command without a task: never locked; the calls below return TASK_OK for it at once.
constexpr int32_t TASK_NONE = -123;

// Results of the task manager.
enum TaskResult : int32_t {
    TASK_OK = 0,        // done, permitted
    TASK_ERROR = 1,     // task id outside 0..10, manager not started or closed, lock error
    TASK_CONFLICT = 2,  // a conflicting task runs (try_acquire_task_permissions)
    TASK_TIMED_OUT = 4, // acquire_task_permissions
};

// Starts (or restarts) the manager with no task running. Returns TASK_OK, or TASK_ERROR when
// its lock cannot be had or its condition cannot be made.
[[nodiscard]] TaskResult init_taskmgr();
// Marks the manager stopping and wakes every waiter. Returns TASK_OK.
TaskResult stop_taskmgr();
// Closes the manager: every waiter is woken and ends, later calls are refused (release stays
// harmless). Returns TASK_OK, or TASK_ERROR when its lock cannot be had.
TaskResult close_taskmgr();

// Waits at most `seconds` until no task of the list of `task` runs, then marks it running.
// Returns TASK_OK permitted (or the manager is stopping: then nothing is marked),
// TASK_TIMED_OUT, or TASK_ERROR.
[[nodiscard]] TaskResult acquire_task_permissions(int32_t task, int32_t seconds);
// As acquire_task_permissions without waiting. Returns TASK_OK permitted, TASK_CONFLICT, or
// TASK_ERROR.
[[nodiscard]] TaskResult try_acquire_task_permissions(int32_t task);
// Clears the running flag of `task` and wakes every waiter. Returns TASK_OK, or TASK_ERROR
// for a task id outside 0..10 or a lock error.
[[nodiscard]] TaskResult release_task_permissions(int32_t task);
// Returns 1 while `task` is marked running, else 0.
int is_running(int32_t task);
