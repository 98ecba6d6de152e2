/*
 * Checks which agent tasks may run at the same time and how a caller waits for its turn. The
 * running marks are shared by the whole process, so each test starts them with init_taskmgr() and
 * ends with close_taskmgr(). A task is acquired, with or without waiting, and later released,
 * which may let a waiter in. Of the results, 0 means permitted, 1 a bad id or a closed manager, 2
 * blocked without waiting and 4 a wait that ran out.
 */
#include "agent/main/task_permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// wait.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class TaskPermissions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(init_taskmgr(), 0); }
    void TearDown() override { close_taskmgr(); }
};

// Task B may start only while none of these runs.
const std::vector<int32_t> kBlockedWhileRunning[TASK_COUNT] = {
    {1, 0},             // 0 plug-in
    {0, 3, 1, 4},       // 1 hardware scan
    {3, 4, 2},          // 2 software scan
    {2, 3, 4, 6, 9},    // 3 upload
    {2, 3, 1, 4, 9},    // 4 reset cache
    {0, 2, 5, 8, 9},    // 5 parameters download
    {3, 1, 6},          // 6 full hardware scan
    {1, 2, 6, 9},       // 7 prepare upload
    {8, 9, 5},          // 8 use snapshot
    {9, 8, 5, 4, 7, 3}, // 9 use report
    {10},               // 10 self-update
};

// Tries each ordered pair, because the lists are not symmetric: 5 is refused while 0 runs, as its
// list has 0, but 0 may start while 5 runs.
TEST_F(TaskPermissions, TaskIsBlockedExactlyByTheTasksOfItsList) {
    for (int32_t running = 0; running < TASK_COUNT; running++) {
        for (int32_t requested = 0; requested < TASK_COUNT; requested++) {
            const auto& list = kBlockedWhileRunning[requested];
            bool blocked = std::find(list.begin(), list.end(), running) != list.end();
            ASSERT_EQ(try_acquire_task_permissions(running), 0);
            EXPECT_EQ(try_acquire_task_permissions(requested), blocked ? 2 : 0)
                << "running " << running << ", requested " << requested;
            // A refused task is still running when it is the very one acquired first.
            EXPECT_EQ(is_running(requested), !blocked || requested == running ? 1 : 0);
            // Releasing after a refusal would clear the first holder's mark when both ids are the
            // same. Task 7 is not in its own list, so it is granted twice and both releases return
            // 0.
            if (!blocked) {
                EXPECT_EQ(release_task_permissions(requested), 0);
            }
            EXPECT_EQ(release_task_permissions(running), 0);
            EXPECT_EQ(is_running(running), 0);
        }
    }
}

TEST_F(TaskPermissions, TaskIdsOutsideTheTableAreErrorsAndNoTaskIsFree) {
    for (int32_t task : {-1, TASK_COUNT, 1000}) {
        EXPECT_EQ(acquire_task_permissions(task, 0), 1) << task;
        EXPECT_EQ(try_acquire_task_permissions(task), 1) << task;
        EXPECT_EQ(release_task_permissions(task), 1) << task;
        EXPECT_EQ(is_running(task), 0) << task;
    }
    // TASK_NONE is not treated as a bad id, so callers can pass it through the same calls.
    EXPECT_EQ(acquire_task_permissions(TASK_NONE, 0), 0);
    EXPECT_EQ(try_acquire_task_permissions(TASK_NONE), 0);
    EXPECT_EQ(release_task_permissions(TASK_NONE), 0);
}

TEST_F(TaskPermissions, SecondAcquireOfSameTaskTimesOut) {
    ASSERT_EQ(acquire_task_permissions(TASK_HW_SCAN, 1), 0);
    auto start = Clock::now();
    EXPECT_EQ(acquire_task_permissions(TASK_HW_SCAN, 1), 4);
    double waited = secondsSince(start);
    // The limit is in seconds. The lower bound allows for timer rounding, the upper one for a busy
    // machine.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 3.0);
    auto zero = Clock::now();
    // A limit of 0 does not wait, yet reports 4 like an expired wait and not the 2 of
    // try_acquire_task_permissions().
    EXPECT_EQ(acquire_task_permissions(TASK_PLUGIN, 0), 4); // 1 runs
    EXPECT_LT(secondsSince(zero), 0.5);
}

TEST_F(TaskPermissions, ReleaseWakesWaiterWhoseListIsThenFree) {
    ASSERT_EQ(acquire_task_permissions(TASK_PLUGIN, 1), 0);
    ASSERT_EQ(acquire_task_permissions(TASK_SW_SCAN, 1), 0);
    // The list of the parameters download holds both running tasks, 0 and 2, so the waiter needs
    // both releases.
    auto waiter = std::async(std::launch::async, [] {
        auto start = Clock::now();
        int rc = acquire_task_permissions(TASK_PARAMETERS, 30);
        return std::make_pair(rc, secondsSince(start));
    });
    // The first release leaves the waiter blocked by the software scan; the second frees it.
    EXPECT_EQ(release_task_permissions(TASK_PLUGIN), 0);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(release_task_permissions(TASK_SW_SCAN), 0);
    auto [rc, waited] = waiter.get();
    EXPECT_EQ(rc, 0);
    // Far below the 30 s allowed, so the release woke the waiter and not the time limit.
    EXPECT_LT(waited, 5.0);
    // The mark belongs to the task and not to the thread, which has ended by now.
    EXPECT_EQ(is_running(TASK_PARAMETERS), 1);
}

TEST_F(TaskPermissions, StoppingEndsWaitsWithSuccessWithoutMarking) {
    ASSERT_EQ(acquire_task_permissions(TASK_HW_SCAN, 1), 0);
    auto waiter =
        std::async(std::launch::async, [] { return acquire_task_permissions(TASK_HW_SCAN, 300); });
    // Give the waiter time to block; it ends the same way if it comes after the stop.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto start = Clock::now();
    EXPECT_EQ(stop_taskmgr(), 0);
    // After a stop, 0 only means that the wait is over. A caller cannot take it as proof that it
    // holds the task.
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(is_running(TASK_HW_SCAN), 1); // still the first holder's
    // A free task is permitted but not marked either.
    EXPECT_EQ(acquire_task_permissions(TASK_SELF_UPDATE, 300), 0);
    EXPECT_EQ(is_running(TASK_SELF_UPDATE), 0);
}

TEST_F(TaskPermissions, CloseEndsWaitersAndLaterCallsAreRefused) {
    ASSERT_EQ(acquire_task_permissions(TASK_PARAMETERS, 1), 0);
    auto waiter = std::async(std::launch::async,
                             [] { return acquire_task_permissions(TASK_PARAMETERS, 300); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(close_taskmgr(), 0);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(acquire_task_permissions(TASK_UPLOAD, 1), 1);
    EXPECT_EQ(try_acquire_task_permissions(TASK_UPLOAD), 1);
    // A task that was running at the close can still be released without an error, and closing
    // twice is allowed, which TearDown relies on.
    EXPECT_EQ(release_task_permissions(TASK_PARAMETERS), 0);
    EXPECT_EQ(close_taskmgr(), 0);
    // A new start begins with nothing running.
    ASSERT_EQ(init_taskmgr(), 0);
    EXPECT_EQ(is_running(TASK_PARAMETERS), 0);
    EXPECT_EQ(try_acquire_task_permissions(TASK_PARAMETERS), 0);
}

} // namespace
