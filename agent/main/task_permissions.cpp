// Task permissions: one running flag per task and the fixed conflict lists, under one mutex
// and one condition. The mutex is a plain pthread one because waiters sleep on the condition
// with it; the agent's own lock types have no condition wait.
#include "agent/main/task_permissions.h"

#include "agent/common/trace/trace.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

// Length of the longest row of dep_matrix, the six entries of the use report; a row with more
// entries does not compile until this is raised.
constexpr int kMaxConflicts = 6;

struct TaskConflicts {
    // Bounds the loop over tasks: the unused tail of a shorter row is filled with 0, which is also
    // the id of the plug-in task.
    int32_t count;
    int32_t tasks[kMaxConflicts];
};

// Task i may start only while none of dep_matrix[i] runs.
constexpr TaskConflicts dep_matrix[TASK_COUNT] = {
    {2, {1, 0}},             // plug-in
    {4, {0, 3, 1, 4}},       // hardware scan
    {3, {3, 4, 2}},          // software scan
    {5, {2, 3, 4, 6, 9}},    // upload
    {5, {2, 3, 1, 4, 9}},    // reset cache
    {5, {0, 2, 5, 8, 9}},    // parameters download
    {3, {3, 1, 6}},          // full hardware scan
    {4, {1, 2, 6, 9}},       // prepare upload
    {3, {8, 9, 5}},          // use snapshot
    {6, {9, 8, 5, 4, 7, 3}}, // use report
    {1, {10}},               // self-update
};

enum class ManagerState { NotStarted, Open, Closed };

// The manager lives for the whole process: closing only marks it closed, so a waiter woken
// late never touches a destroyed lock.
pthread_mutex_t managerMutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initializer because it must use the monotonic clock; the first init_taskmgr makes
// it.
pthread_cond_t managerCondition;
// Stays true after close_taskmgr, so a restart does not initialize a condition that already
// exists.
bool conditionMade = false;
ManagerState state = ManagerState::NotStarted;
// Kept apart from state: after stop_taskmgr the manager is still Open, yet waits no longer block.
bool stopping = false;
uint8_t master_tasks[TASK_COUNT];

// TASK_NONE is negative and fails here, so the acquire and release calls test for it first.
bool validTask(int32_t task) {
    return task >= 0 && task < TASK_COUNT;
}

// The caller holds managerMutex.
bool has_task_permissions(int32_t task) {
    // Only the row of the task that wants to start is read. For task 1 these are the flags of
    // tasks 0, 3, 1 and 4.
    const TaskConflicts& list = dep_matrix[task];
    for (int32_t i = 0; i < list.count; i++)
        if (master_tasks[list.tasks[i]] != 0)
            return false;
    return true;
}

// The caller holds managerMutex from the permission test up to this point, so no other task can
// start in between.
void set_task_permissions(int32_t task) {
    master_tasks[task] = 1;
}
void reset_task_permissions(int32_t task) {
    master_tasks[task] = 0;
}

bool makeCondition() {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return false;
    // Waits then ignore changes of the wall clock. The deadline in acquire_task_permissions must
    // come from the same clock.
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&managerCondition, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

// A failed unlock replaces whatever result the caller had reached.
TaskResult unlockManager(TaskResult result) {
    return pthread_mutex_unlock(&managerMutex) == 0 ? result : TASK_ERROR;
}

} // namespace

TaskResult init_taskmgr() {
    if (pthread_mutex_lock(&managerMutex) != 0)
        return TASK_ERROR;
    if (!conditionMade && !makeCondition()) {
        TRACE_ERROR(CORE, "init_taskmgr - cannot create the task condition");
        return unlockManager(TASK_ERROR);
    }
    conditionMade = true;
    for (uint8_t& running : master_tasks)
        running = 0;
    // Without this, a restart after close_taskmgr would let every wait end at once.
    stopping = false;
    state = ManagerState::Open;
    return unlockManager(TASK_OK);
}

TaskResult stop_taskmgr() {
    if (pthread_mutex_lock(&managerMutex) != 0) {
        TRACE_ERROR(CORE, "stop_taskmgr - the task lock cannot be taken");
        return TASK_OK;
    }
    stopping = true;
    // Before the first init_taskmgr there is no condition to broadcast on.
    if (conditionMade)
        pthread_cond_broadcast(&managerCondition);
    if (unlockManager(TASK_OK) != TASK_OK)
        TRACE_ERROR(CORE, "stop_taskmgr - the task lock cannot be released");
    return TASK_OK;
}

TaskResult close_taskmgr() {
    if (pthread_mutex_lock(&managerMutex) != 0)
        return TASK_ERROR;
    if (state == ManagerState::Open) {
        // The wait loop tests stopping and not state, so changing state alone would leave waiters
        // asleep.
        stopping = true;
        state = ManagerState::Closed;
        pthread_cond_broadcast(&managerCondition);
    }
    return unlockManager(TASK_OK);
}

TaskResult acquire_task_permissions(int32_t task, int32_t seconds) {
    if (task == TASK_NONE)
        return TASK_OK;
    if (!validTask(task))
        return TASK_ERROR;
    if (pthread_mutex_lock(&managerMutex) != 0)
        return TASK_ERROR;
    timespec deadline;
    if (state != ManagerState::Open || clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return unlockManager(TASK_ERROR);
    // The deadline is absolute and set once, so early wake-ups do not lengthen the wait: 60
    // seconds asked at 1000 end at 1060, even after a wake-up at 1020. A negative time counts as
    // 0.
    deadline.tv_sec += seconds > 0 ? seconds : 0;
    // The lists are tested before the first wait, so a task without conflicts gets through even
    // with 0 seconds.
    while (!has_task_permissions(task) && !stopping) {
        // Gives up the mutex while asleep, which lets the running task release its flag, and holds
        // it again on return.
        int rc = pthread_cond_timedwait(&managerCondition, &managerMutex, &deadline);
        if (rc == ETIMEDOUT) {
            TRACE_MID(CORE, "acquire_task_permissions - task %d timed out after %d s", task,
                      seconds);
            return unlockManager(TASK_TIMED_OUT);
        }
        if (rc != 0)
            return unlockManager(TASK_ERROR);
    }
    if (!stopping)
        set_task_permissions(task);
    return unlockManager(TASK_OK);
}

TaskResult try_acquire_task_permissions(int32_t task) {
    if (task == TASK_NONE)
        return TASK_OK;
    if (!validTask(task))
        return TASK_ERROR;
    if (pthread_mutex_lock(&managerMutex) != 0)
        return TASK_ERROR;
    if (state != ManagerState::Open)
        return unlockManager(TASK_ERROR);
    TaskResult result = TASK_CONFLICT;
    // Unlike the waiting call this does not look at stopping: until the manager is closed, a free
    // task is still marked running.
    if (has_task_permissions(task)) {
        set_task_permissions(task);
        result = TASK_OK;
    }
    return unlockManager(result);
}

TaskResult release_task_permissions(int32_t task) {
    if (task == TASK_NONE)
        return TASK_OK;
    if (!validTask(task))
        return TASK_ERROR;
    if (pthread_mutex_lock(&managerMutex) != 0)
        return TASK_ERROR;
    if (state == ManagerState::Open) {
        reset_task_permissions(task);
        // Waiters for different tasks share one condition. Waking a single one could pick a task
        // that is still blocked and leave a startable one asleep.
        pthread_cond_broadcast(&managerCondition);
    }
    return unlockManager(TASK_OK);
}

int is_running(int32_t task) {
    if (!validTask(task) || pthread_mutex_lock(&managerMutex) != 0)
        return 0;
    // A snapshot: the flag may change as soon as the mutex is released, so it cannot replace
    // acquiring the permission.
    int running = master_tasks[task];
    if (unlockManager(TASK_OK) != TASK_OK)
        TRACE_ERROR(CORE, "is_running - the task lock cannot be released");
    return running;
}
