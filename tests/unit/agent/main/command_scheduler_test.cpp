// Command scheduler passes on an injected clock: first due times of a fresh queue, the
// PlugIn-to-Normal switch, the booking of every result class, retry periods, the clock set
// back, the resume after downtime, the sleep computation and the self-repair.
#include "agent/main/command_scheduler.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/utility/mutex.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/main/task_permissions.h"
#include "tests/unit/temp_dir.h"

namespace {

constexpr int32_t T = 1700000000;
int32_t fakeNow = T;
int32_t fakeClock() {
    return fakeNow;
}
int32_t pauses = 0;
void fakePause(int32_t seconds) {
    pauses += seconds;
}

// Handler stand-in: counts its calls, may move the clock, returns `result`.
int handlerResult = 1;
int handlerCalls = 0;
int32_t handlerDuration = 0;
int32_t handlerAgentState = -1;
CommandResult fakeHandler(CommandDescriptor*, void*) {
    handlerCalls++;
    fakeNow += handlerDuration;
    if (handlerAgentState >= 0)
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, handlerAgentState);
    return static_cast<CommandResult>(handlerResult);
}

std::string readText(const std::string& path) {
    return kestrun_test::readFile(path);
}

class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
        fakeNow = T;
        pauses = 0;
        handlerResult = 1;
        handlerCalls = 0;
        handlerDuration = 0;
        handlerAgentState = -1;
        setSchedulerClock(fakeClock);
        setSchedulerPause(fakePause);
        memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
        clearCliBackUp();
        ASSERT_EQ(init_taskmgr(), 0);
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(brelAgentInitCommands(), 0);
    }
    void TearDown() override {
        for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
            setSchedulerHandlerOverride(id, nullptr);
            setCmdStatusMask(defCommands[id].handler, defCommands[id].runMask);
        }
        close_taskmgr();
        deleteCache();
        setSchedulerClock(nullptr);
        setSchedulerPause(nullptr);
        cacheDir[0] = '\0';
        setAgentCacheAllDefaultValues();
        unsetAgentErrors(-1);
    }
    // One pass at `at`; returns the pass result.
    int passAt(int32_t at, int32_t* wait = nullptr) {
        fakeNow = at;
        int32_t w = 0;
        int rc = scheduleCommands(&w);
        if (wait != nullptr)
            *wait = w;
        return rc;
    }
    // Normal status with its mandatory commands queued, as after a successful plug-in.
    void enterNormal() {
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
        commandQueue.Status = CMD_STATUS_NORMAL;
        initCmdCache(&commandQueue);
    }
    CommandSlot& slot(int32_t id) { return commandQueue.slots[id]; }
    void queue(int32_t id, int32_t start, int32_t end, int32_t period) {
        CommandDescriptor d{defCommands[id].handler, start, end, period};
        ASSERT_EQ(pushCommand_int(&d, 0), 0);
    }
    int64_t cmdsValue(int32_t cacheId, int32_t field) {
        EXPECT_EQ(readAllFromCmdsCache(), 0);
        int64_t v = 0;
        EXPECT_EQ(getCmdsCacheCommandIntValue(cacheId, field, &v), 0);
        return v;
    }
    int64_t generalValue(int32_t id) {
        EXPECT_EQ(readAllFromCmdsCache(), 0);
        int64_t v = 0;
        EXPECT_EQ(getCmdsCacheGeneralIntValue(id, &v), 0);
        return v;
    }
    kestrun_test::TempDir temp{"krsched"};
    std::string dir;
};

} // namespace

TEST_F(SchedulerTest, FreshQueueFirstDueTimes) {
    EXPECT_EQ(commandQueue.Status, CMD_STATUS_PLUGIN);
    struct Case {
        int32_t id;
        int32_t active;
        int32_t due; // seconds after the build, -2 when not queued
    };
    const Case cases[] = {
        {0, 1, 1},  {1, 1, 60},    {2, 1, 3599}, {3, 0, -2}, {4, 0, -2},  {5, 0, -2},
        {6, 0, -2}, {7, 1, 50399}, {8, 0, -2},   {9, 0, -2}, {10, 0, -2}, {11, 0, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slot(c.id).Active, c.active) << c.id;
        if (c.active != 0) {
            EXPECT_EQ(defCommands[c.id].rule(&slot(c.id), T), c.due) << c.id;
        }
        EXPECT_EQ(cmdsValue(207 + c.id, CMDS_FIELD_ACTIVE), c.active) << c.id;
    }
    EXPECT_EQ(cmdsValue(208, CMDS_FIELD_START), T + 60);
    EXPECT_EQ(cmdsValue(208, CMDS_FIELD_PERIOD), 180);
    EXPECT_EQ(cmdsValue(209, CMDS_FIELD_START), T - 1);
    EXPECT_EQ(generalValue(CMDS_CACHE_STAT_STATUS), 1);
    EXPECT_EQ(generalValue(CMDS_CACHE_STAT_CONNP), 1000000000);
    EXPECT_EQ(generalValue(CMDS_CACHE_STAT_UPDATE), T);
    // The new queue starts both inventory calendars daily, at once.
    const std::string agent = readText(dir + "/agent.properties");
    for (const char* line : {"\nswInventoryStart=-1\n", "\nswInventoryType=1\n",
                             "\nswInventoryValue=1\n", "\nhwInventoryStart=-1\n",
                             "\nhwInventoryType=1\n", "\nhwInventoryValue=1\n", "\nagentState=0\n"})
        EXPECT_NE(agent.find(line), std::string::npos) << line;
}

TEST_F(SchedulerTest, SuccessfulPlugInSwitchesToNormal) {
    setSchedulerHandlerOverride(CMD_PLUGIN, fakeHandler);
    handlerAgentState = 1;
    int32_t wait = -5;
    EXPECT_EQ(passAt(T + 60, &wait), 0);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(wait, CMD_MIN_WAIT); // the state changed: next pass at once
    EXPECT_EQ(commandQueue.Status, CMD_STATUS_PLUGIN);
    EXPECT_EQ(passAt(T + 62, &wait), 0);
    EXPECT_EQ(commandQueue.Status, CMD_STATUS_NORMAL);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Active, 1);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Start, T + 60 + 60);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Period, 600);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).Start, T + 60 + 1800);
    EXPECT_EQ(generalValue(CMDS_CACHE_STAT_STATUS), 2);
    // Back to PlugIn when the agent state drops.
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    handlerAgentState = -1;
    EXPECT_EQ(passAt(T + 70, &wait), 0);
    EXPECT_EQ(commandQueue.Status, CMD_STATUS_PLUGIN);
}

TEST_F(SchedulerTest, EveryResultClassIsBooked) {
    struct Case {
        int result;
        int32_t period;
        int pass;       // pass result
        int32_t active; // after the pass
        bool success;
        int32_t wait; // the slot's next wait
    };
    const Case cases[] = {
        {1, 300, 0, 1, true, 300},   {4, 300, 0, 1, true, 300},   {2, 300, 0, 0, true, -1},
        {1, 0, 0, 0, true, -1},      {0, 300, 0, 1, false, 300},  {3, 300, 0, 1, false, 300},
        {6, 300, 0, 1, false, 300},  {7, 300, 0, 1, false, 300},  {9, 300, 0, 1, false, 300},
        {10, 300, 0, 1, false, 300}, {12, 300, 0, 1, false, 300}, {0, 0, 0, 1, false, 360},
        {5, 300, 4, 0, false, -1},   {8, 300, 4, 0, false, -1},   {11, 300, 4, 0, false, -1},
        {13, 300, 4, 0, false, -1},  {-1, 300, 4, 0, false, -1},
    };
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, fakeHandler);
    int32_t at = T + 10;
    for (const Case& c : cases) {
        handlerResult = c.result;
        unsetAgentErrors(-1);
        queue(CMD_USE_SNAPSHOT, at, 0, c.period);
        EXPECT_EQ(passAt(at), c.pass) << c.result;
        const CommandSlot& s = slot(CMD_USE_SNAPSHOT);
        EXPECT_EQ(s.Active, c.active) << c.result;
        if (c.success) {
            EXPECT_EQ(s.LastExec, at) << c.result;
            EXPECT_EQ(s.HistLastExec, at) << c.result;
            EXPECT_EQ(s.LastTry, 0) << c.result;
        } else if (c.pass == 0) {
            EXPECT_EQ(s.LastTry, at) << c.result;
            EXPECT_EQ(s.HistLastTry, at) << c.result;
            EXPECT_EQ(s.LastExec, 0) << c.result;
        }
        if (c.active != 0) {
            EXPECT_EQ(defSchedule(&slot(CMD_USE_SNAPSHOT), at), c.wait) << c.result;
        }
        // A stop keeps the scheduler error visible.
        EXPECT_EQ((getAgentStatus() & ERR_SCHEDULER_ERROR) != 0, c.pass == 4) << c.result;
        at += 1000;
    }
}

TEST_F(SchedulerTest, SuccessAfterTheEndDequeues) {
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, fakeHandler);
    struct Case {
        int32_t duration; // of the handler
        int32_t active;
    };
    int32_t at = T + 5;
    // The end passes while the handler runs; a success exactly at the end keeps it.
    for (const Case c : {Case{1, 0}, Case{0, 1}}) {
        queue(CMD_USE_SNAPSHOT, at, at, 300);
        handlerDuration = c.duration;
        EXPECT_EQ(passAt(at), 0);
        EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Active, c.active) << c.duration;
        EXPECT_EQ(slot(CMD_USE_SNAPSHOT).LastExec, at) << c.duration;
        at += 1000;
    }
}

TEST_F(SchedulerTest, CommandDueWithinTwoSecondsOfThePassRunsInIt) {
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, fakeHandler);
    struct Case {
        int32_t dueAfter; // seconds after the pass
        int calls;
    };
    int32_t at = T + 100;
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}}) {
        handlerCalls = 0;
        queue(CMD_USE_SNAPSHOT, at + c.dueAfter, 0, 300);
        commandQueue.LastUpdate = at - 10;
        EXPECT_EQ(passAt(at), 0);
        EXPECT_EQ(handlerCalls, c.calls) << c.dueAfter;
        at += 1000;
    }
}

// The queue lock: a slot run hands it over while its handler runs and gives it back to the
// caller; a command that cannot have it within its wait changes nothing.
bool queueLockFree = false;
CommandResult lockProbeHandler(CommandDescriptor*, void*) {
    queueLockFree = lockMutexTimeout(commandQueueLock(), 0) == MUTEX_OK &&
                    unlockTOMutex(commandQueueLock()) == MUTEX_OK;
    return CMD_RESULT_OK;
}

TEST_F(SchedulerTest, QueueLockIsHandedBackOrLeftAlone) {
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, lockProbeHandler);
    queue(CMD_USE_SNAPSHOT, T + 5, 0, 300);
    commandQueue.Update = T + 5;
    commandQueue.LastUpdate = T + 4;
    queueLockFree = false;
    ASSERT_EQ(lockMutexTimeout(commandQueueLock(), 0), MUTEX_OK);
    int32_t wait = 0;
    EXPECT_EQ(schedExecCommand(&slot(CMD_USE_SNAPSHOT), &wait), SLOT_RUN_OK);
    EXPECT_TRUE(queueLockFree);                        // released while the handler ran
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).LastExec, T + 5); // booked under the lock again
    EXPECT_EQ(lockMutexTimeout(commandQueueLock(), 0), MUTEX_TIMEOUT); // still the caller's

    // Held elsewhere: setConnectionUp gives up after its 2 s and leaves the connection down.
    commandQueue.Conn = 0;
    setConnectionUp();
    EXPECT_EQ(commandQueue.Conn, 0);
    ASSERT_EQ(unlockTOMutex(commandQueueLock()), MUTEX_OK);
    setConnectionUp();
    EXPECT_EQ(commandQueue.Conn, 1);
}

TEST_F(SchedulerTest, ClockSetBackMovesEveryStoredTime) {
    CommandSlot& s = slot(CMD_UPLOAD_DATA);
    s.End = T + 90000;
    s.LastExec = T - 100;
    s.LastTry = T - 50;
    commandQueue.ConnP = 0.75L;
    EXPECT_EQ(passAt(T - 3600), 0);
    EXPECT_EQ(s.Start, T - 1 - 3600);
    EXPECT_EQ(s.End, T + 90000 - 3600);
    EXPECT_EQ(s.LastExec, T - 100 - 3600);
    EXPECT_EQ(s.HistLastExec, T - 100 - 3600);
    EXPECT_EQ(s.LastTry, T - 50 - 3600);
    EXPECT_EQ(s.HistLastTry, T - 50 - 3600);
    EXPECT_EQ(commandQueue.ConnP, 0.75L);
    EXPECT_EQ(commandQueue.LastUpdate, T - 3600);
}

TEST_F(SchedulerTest, CommandDueDuringDowntimeRunsAsLongAfterTheRestart) {
    struct Case {
        int32_t id;
        int32_t period;
    };
    for (const Case c : {Case{CMD_USE_REPORT, 86400}, Case{CMD_RESET_CACHE, 0}}) {
        setSchedulerHandlerOverride(c.id, fakeHandler);
        handlerCalls = 0;
        queue(c.id, T + 100, 0, c.period);
        commandQueue.LastUpdate = T;
        commandQueue.On = 0; // loaded, first pass
        EXPECT_EQ(passAt(T + 5000), 0) << c.id;
        EXPECT_EQ(handlerCalls, 0) << c.id;
        EXPECT_EQ(slot(c.id).Active, 1) << c.id;
        EXPECT_EQ(defSchedule(&slot(c.id), T + 5000), 100) << c.id;
        // The next pass after that time runs it.
        EXPECT_EQ(passAt(T + 5100), 0) << c.id;
        EXPECT_EQ(handlerCalls, 1) << c.id;
        slot(c.id).Active = 0;
    }
    // Due exactly at the first pass after the restart: it runs in that pass.
    handlerCalls = 0;
    queue(CMD_USE_REPORT, T + 100, 0, 86400);
    commandQueue.LastUpdate = T;
    commandQueue.On = 0;
    EXPECT_EQ(passAt(T + 100), 0);
    EXPECT_EQ(handlerCalls, 1);
}

TEST_F(SchedulerTest, NetworkCommandWithoutConnectionShrinksItsRetryPeriod) {
    struct Case {
        int32_t period;
        int32_t current;
        long double connP;
        int32_t expected;
    };
    const Case cases[] = {
        {600, 0, 0.999L, 599}, {600, 599, 0.999L, 598}, {600, 0, 0.5L, 0},
        {600, 400, 0.5L, 400}, {180, 0, 1.0L, 0},
        {720, 0, 0.5L, CMD_RETRY_PERIOD}, // exactly on the floor: taken
        {600, 0, 9e9L, 600},              // saturated, then cut to the period
    };
    setSchedulerHandlerOverride(CMD_UPLOAD_DATA, fakeHandler);
    int32_t at = T + 100;
    for (const Case& c : cases) {
        queue(CMD_UPLOAD_DATA, at, 0, c.period);
        slot(CMD_UPLOAD_DATA).CurrentPeriod = c.current;
        commandQueue.Conn = 0;
        commandQueue.ConnP = c.connP;
        commandQueue.LastUpdate = at; // no elapsed time: the probability stays
        EXPECT_EQ(passAt(at), 0);
        EXPECT_EQ(handlerCalls, 0);
        EXPECT_EQ(slot(CMD_UPLOAD_DATA).LastTry, at);
        EXPECT_EQ(slot(CMD_UPLOAD_DATA).CurrentPeriod, c.expected) << c.period << " " << c.current;
        at += 100000;
    }
}

TEST_F(SchedulerTest, NormalStatusSkipsOrRefusesWithoutRunning) {
    enterNormal();
    setSchedulerHandlerOverride(CMD_CHECK_FOR_NEW_AGENT, fakeHandler);
    setSchedulerHandlerOverride(CMD_SYSTEM_CONFIGURATION_UPDATE, fakeHandler);
    // Check For New Agent whose end has passed is dequeued without running.
    queue(CMD_CHECK_FOR_NEW_AGENT, T + 10, T + 5, 21600);
    // System Configuration Update while its task runs: refused, booked as result 10.
    queue(CMD_SYSTEM_CONFIGURATION_UPDATE, T + 10, 0, 1800);
    ASSERT_EQ(try_acquire_task_permissions(TASK_HW_SCAN), 0);
    EXPECT_EQ(passAt(T + 10), 0);
    EXPECT_EQ(release_task_permissions(TASK_HW_SCAN), TASK_OK);
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Active, 0);
    EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).End, 0);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).Active, 1);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).LastTry, T + 10);
    EXPECT_EQ(pauses, 0);
}

TEST_F(SchedulerTest, SleepIsShortenedByThePassButAtLeastTwoSeconds) {
    struct Case {
        int32_t nextStart; // Start of the second command, seconds after the pass; 0 none
        int32_t duration;
        int32_t wait;
    };
    const Case cases[] = {{4, 3, 2}, {15, 3, 12}, {20, 0, 20}, {0, 3, CMD_IDLE_WAIT}};
    // Only the two test commands take part.
    setCmdStatusMask(defCommands[CMD_CHECK_CONNECTION].handler, 0);
    for (int32_t id : {CMD_PLUGIN, CMD_CERTIFICATE_POLLING, CMD_UPLOAD_DATA})
        slot(id).Active = 0;
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, fakeHandler);
    int32_t at = T + 10;
    for (const Case& c : cases) {
        handlerDuration = c.duration;
        queue(CMD_USE_SNAPSHOT, at, 0, 0); // one shot: no wait of its own after success
        if (c.nextStart != 0)
            queue(CMD_USE_REPORT, at + c.nextStart, 0, 86400);
        else
            slot(CMD_USE_REPORT).Active = 0;
        int32_t wait = -5;
        EXPECT_EQ(passAt(at, &wait), 0);
        EXPECT_EQ(wait, c.wait) << c.nextStart;
        at = fakeNow + 1000;
    }
}

TEST_F(SchedulerTest, MissingMandatoryCommandRebuildsTheQueue) {
    enterNormal();
    EXPECT_EQ(passAt(T + 1), 0);
    EXPECT_EQ(pauses, 0);
    slot(CMD_DOWNLOAD_PARAMETERS).Active = 0;
    EXPECT_EQ(isThereCriticalSchedulerProblem(), 1);
    EXPECT_EQ(passAt(T + 2), 0);
    EXPECT_EQ(pauses, 10);
    EXPECT_EQ(commandQueue.Status, CMD_STATUS_PLUGIN);
    EXPECT_EQ(commandQueue.Update, T + 2);
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 2 + 60);
    EXPECT_EQ(generalValue(CMDS_CACHE_STAT_STATUS), 1);
    int64_t state = -1;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
    EXPECT_EQ(state, 0);
}

TEST_F(SchedulerTest, NormalQueueIsLoadedWithAPingAndAgentState1) {
    enterNormal();
    ASSERT_EQ(dumpToCmdsCache(), 0);
    memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    ASSERT_EQ(brelAgentInitCommands(), 0);
    EXPECT_EQ(commandQueue.Status, CMD_STATUS_NORMAL);
    EXPECT_EQ(commandQueue.On, 0);
    EXPECT_EQ(startup.load(), 0);    // the ping consumed it
    EXPECT_EQ(commandQueue.Conn, 0); // the ping could not reach a server
    int64_t state = -1;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
    EXPECT_EQ(state, 1);
    // An unknown status fails the initialisation.
    ASSERT_EQ(setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, 7), 0);
    ASSERT_EQ(writeAllToCmdsCache(), 0);
    EXPECT_EQ(brelAgentInitCommands(), -1);
}

TEST(ScheduleRules, ContinuationCalendarAndRetryRules) {
    constexpr int32_t t = 1700000000;
    struct Case {
        const char* name;
        ScheduleRule rule;
        CommandSlot slot;
        int32_t delay; // first data word
        int32_t seconds;
    };
    const Case cases[] = {
        // Continuation: from the last try, else the last run; never negative.
        {"cont from try", contSchedule, {7, 1, t, 0, 600, t - 10, t - 500, 0, 0, 0, {}}, 30, 20},
        {"cont from run", contSchedule, {7, 1, t, 0, 600, 0, t - 10, 0, 0, 0, {}}, 30, 20},
        {"cont overdue", contSchedule, {7, 1, t, 0, 600, 0, t - 100, 0, 0, 0, {}}, 30, 0},
        {"cont unset", contSchedule, {7, 1, t - 1, 0, 600, 0, 0, 0, 0, 0, {}}, 0, 599},
        // Daily software calendar: just ran at t, so the next day; else the start.
        {"calendar ran", invScanSchedule, {4, 1, t - 10, 0, 0, 0, t, 0, 0, 0, {}}, 0, 86390},
        {"calendar ran at start", invScanSchedule, {4, 1, t, 0, 0, 0, t, 0, 0, 0, {}}, 0, 86400},
        {"calendar tried at start", invScanSchedule, {4, 1, t, 0, 0, t, 0, 0, 0, 0, {}}, 0, 86400},
        {"calendar start", invScanSchedule, {4, 1, t + 50, 0, 0, 0, 0, 0, 0, 0, {}}, 0, 50},
        // Another command's calendar is "once": no run after its start.
        {"once after", invScanSchedule, {8, 1, t - 10, 0, 0, 0, 0, 0, 0, 0, {}}, 0, -1},
        // A retry period above the period is cut to it; a one-shot is retried after 360 s.
        {"current above", defSchedule, {10, 1, t, 0, 600, t - 100, 0, 900, 0, 0, {}}, 0, 500},
        {"one-shot retry", defSchedule, {8, 1, t, 0, 0, t - 60, 0, 0, 0, 0, {}}, 0, 300},
        {"one-shot ran", defSchedule, {8, 1, t - 5, 0, 0, 0, t - 1, 0, 0, 0, {}}, 0, -1},
        // Times near the end of the 32-bit range: the next point saturates, never wraps.
        {"try at the end", defSchedule, {1, 1, t, 0, 180, 2147483600, 0, 0, 0, 0, {}}, 0,
         INT32_MAX - t},
        {"run at the end", defSchedule, {1, 1, t, 0, 180, 0, 2147483600, 0, 0, 0, {}}, 0,
         INT32_MAX - t},
        {"cont at the end", contSchedule, {7, 1, t, 0, 600, INT32_MAX - 5, 0, 0, 0, 0, {}},
         INT32_MAX, INT32_MAX},
    };
    setAgentCacheIntValue(AGENT_CACHE_SW_INVENTORY_TYPE, 1); // days
    setAgentCacheIntValue(AGENT_CACHE_SW_INVENTORY_VALUE, 1);
    for (const Case& c : cases) {
        CommandSlot s = c.slot;
        memcpy(s.data, &c.delay, sizeof c.delay);
        EXPECT_EQ(c.rule(&s, t), c.seconds) << c.name;
    }
    setAgentCacheAllDefaultValues();
}
