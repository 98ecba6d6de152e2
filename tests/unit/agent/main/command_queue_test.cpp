// Command queue operations: removal and period changes of unqueued commands, the one-off
// command-line run and its restore, what is saved to cmds.properties, the listing rows and the
// synchronous run.
#include "agent/main/command_queue.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/scan_commands.h"
#include "agent/main/task_permissions.h"
#include "tests/unit/temp_dir.h"

namespace {

constexpr int32_t T = 1700000000;
// A plain variable is enough here because passAt runs the scheduler pass in the test's own thread.
int32_t fakeNow = T;
int32_t fakeClock() {
    return fakeNow;
}

int handlerResult = 1;
int handlerCalls = 0;
bool handlerGotDescriptor = false;
// Stands in for a real handler: it counts its calls, notes whether a descriptor came with them and
// returns whatever handlerResult holds, where 1 is a success and 0 a failure.
CommandResult fakeHandler(CommandDescriptor* descriptor, void*) {
    handlerCalls++;
    handlerGotDescriptor = descriptor != nullptr;
    return static_cast<CommandResult>(handlerResult);
}

std::string readText(const std::string& path) {
    return kestrun_test::readFile(path);
}

// The queue, cacheDir, the clock and the handler overrides are all global, so SetUp puts each into
// a known state and TearDown takes it back. Tests then work on the real queue and the real
// cmds.properties, with time moved only by fakeNow.
class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        file = dir + "/cmds.properties";
        // The cache directory is set before createCache and brelAgentInitCommands, so that the
        // files land in the test's own directory.
        agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
        fakeNow = T;
        handlerResult = 1;
        handlerCalls = 0;
        // Installed before the queue is built, because the initial schedules take their start
        // times from this clock.
        setSchedulerClock(fakeClock);
        // The queue is wiped before brelAgentInitCommands, so no slot carries over from an earlier
        // test. The cast to void pointer marks the raw overwrite of a class object as intended.
        memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
        // A one-off left pending by another test would otherwise make later pushes wait instead of
        // taking effect.
        clearCliBackUp();
        ASSERT_EQ(init_taskmgr(), 0);
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(brelAgentInitCommands(), 0);
    }
    void TearDown() override {
        // Overrides are dropped for each command id, so a test need not undo its own, even when an
        // assertion ends it early.
        for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++)
            setSchedulerHandlerOverride(id, nullptr);
        close_taskmgr();
        deleteCache();
        setSchedulerClock(nullptr);
        cacheDir[0] = '\0';
        setAgentCacheAllDefaultValues();
    }
    // Moves the clock and runs exactly one scheduler pass. The wait time the scheduler reports is
    // dropped, since the tests choose the next time themselves.
    int passAt(int32_t at) {
        fakeNow = at;
        int32_t wait = 0;
        return scheduleCommands(&wait);
    }
    bool fileHas(const std::string& line) {
        // Newlines on both sides demand the whole line: "UseReport.Period=360" does not match a
        // saved value of 3600.
        return readText(file).find("\n" + line + "\n") != std::string::npos;
    }
    // Returns a reference into the live queue, so a write through it changes what the next pass
    // and the next save see, without saving anything itself.
    CommandSlot& slot(int32_t id) { return commandQueue.slots[id]; }
    kestrun_test::TempDir temp{"krqueue"};
    std::string dir;
    std::string file;
};

// The queue functions identify a command by its handler pointer, so tests pass the table's handler
// even when an override is what will run.
CommandHandler handlerOf(int32_t id) {
    return defCommands[id].handler;
}

} // namespace

TEST_F(QueueTest, UnqueuedCommandIsNeitherRemovedNorChanged) {
    const std::string before = readText(file);
    // The file was read before this change, so any save made by the refused calls would store
    // 12345 and make the comparison fail.
    commandQueue.Update = 12345; // would show in a rewritten file
    EXPECT_EQ(dequeueCommand(handlerOf(CMD_USE_REPORT), nullptr), -1);
    EXPECT_EQ(setCommandPeriod(handlerOf(CMD_USE_REPORT), 60), -1);
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(isCommandScheduled(handlerOf(CMD_USE_REPORT)), 0);
    // The null output pointer is acceptable here because the command is not queued and there is no
    // period to store.
    EXPECT_EQ(getCommandPeriod(handlerOf(CMD_USE_REPORT), nullptr), -1);
    int32_t end = 0;
    // An unqueued command gives 1 here, unlike the -1 of getCommandPeriod, so callers can't share
    // one error test.
    EXPECT_EQ(getCommandEnd(handlerOf(CMD_USE_REPORT), &end), 1);
    // Handlers that are not commands.
    EXPECT_EQ(dequeueCommand(fakeHandler, nullptr), -1);
    EXPECT_EQ(setCommandPeriod(fakeHandler, 60), -1);
    // Three answers are possible: 1 for queued, 0 for a known command that is not queued, and -1
    // for a handler that is no command.
    EXPECT_EQ(isCommandScheduled(fakeHandler), -1);
    CommandDescriptor bad{fakeHandler, T, 0, 60};
    EXPECT_EQ(pushCommand(&bad, 0), -1);
    EXPECT_EQ(pushCLICommand(&bad, 0), -1);
    EXPECT_EQ(restoreCMDstatus(fakeHandler), 3);
}

TEST_F(QueueTest, QueuedCommandIsChangedSavedAndRemoved) {
    CommandDescriptor d{handlerOf(CMD_USE_REPORT), T + 50, T + 9000, 86400};
    // Seeded before the push to show that the history survives it: LastExec takes the T - 5 passed
    // to pushCommand while HistLastExec stays at T - 7.
    slot(CMD_USE_REPORT).HistLastExec = T - 7;
    ASSERT_EQ(pushCommand(&d, T - 5), 0);
    const CommandSlot& s = slot(CMD_USE_REPORT);
    EXPECT_EQ(s.Active, 1);
    EXPECT_EQ(s.LastExec, T - 5);
    EXPECT_EQ(s.HistLastExec, T - 7);
    EXPECT_TRUE(fileHas("UseReport.Start=" + std::to_string(T + 50)));
    // Only the period changes, and the change is saved at once. The end time checked below is
    // still the T + 9000 given at the push.
    ASSERT_EQ(setCommandPeriod(handlerOf(CMD_USE_REPORT), 3600), 0);
    EXPECT_TRUE(fileHas("UseReport.Period=3600"));
    int32_t period = 0, end = 0;
    EXPECT_EQ(getCommandPeriod(handlerOf(CMD_USE_REPORT), &period), 0);
    EXPECT_EQ(period, 3600);
    EXPECT_EQ(getCommandEnd(handlerOf(CMD_USE_REPORT), &end), 0);
    EXPECT_EQ(end, T + 9000);
    CommandDescriptor out{};
    // The output receives the schedule as it stood at removal, so the period is the changed 3600
    // and not the pushed 86400.
    ASSERT_EQ(dequeueCommand(handlerOf(CMD_USE_REPORT), &out), 0);
    EXPECT_EQ(out.Start, T + 50);
    EXPECT_EQ(out.Period, 3600);
    EXPECT_TRUE(fileHas("UseReport.Active=0"));
}

// Covers the four combinations of a regular schedule or none with a successful or failed run.
// Either way the one-off runs once, and then the slot returns to the regular schedule or becomes
// inactive.
TEST_F(QueueTest, OneOffRunGivesTheRegularScheduleBack) {
    struct Case {
        bool queued; // the command had a regular schedule
        int result;
    };
    // Only the function that runs is replaced; the command is still looked up by its table
    // handler.
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, fakeHandler);
    int32_t at = T + 100;
    for (const Case c : {Case{true, 1}, Case{true, 0}, Case{false, 1}, Case{false, 0}}) {
        slot(CMD_USE_SNAPSHOT) = CommandSlot{};
        if (c.queued) {
            // The regular start lies 5000 s after the pass, so the single handler call can only be
            // the one-off's.
            CommandDescriptor regular{handlerOf(CMD_USE_SNAPSHOT), at + 5000, 0, 300};
            ASSERT_EQ(pushCommand(&regular, 0), 0);
        }
        CommandDescriptor once{handlerOf(CMD_USE_SNAPSHOT), at, 0, 10};
        ASSERT_EQ(pushCLICommand(&once, 0), 0);
        EXPECT_EQ(isCommandScheduled(handlerOf(CMD_USE_SNAPSHOT)), 1);
        handlerResult = c.result;
        handlerCalls = 0;
        EXPECT_EQ(passAt(at), 0);
        EXPECT_EQ(handlerCalls, 1);
        const CommandSlot& s = slot(CMD_USE_SNAPSHOT);
        EXPECT_EQ(s.Active, c.queued ? 1 : 0) << c.queued << c.result;
        if (c.queued) {
            EXPECT_EQ(s.Start, at + 5000);
            EXPECT_EQ(s.Period, 300);
        }
        // A successful one-off counts as an execution of the regular schedule too, so LastExec
        // moves to the pass time. A failed one leaves it at 0.
        EXPECT_EQ(s.LastExec, c.result == 1 ? at : 0);
        EXPECT_EQ(restoreCMDstatus(handlerOf(CMD_USE_SNAPSHOT)), 0); // nothing left saved
        // The step moves the clock past anything the previous round scheduled; the slot itself is
        // cleared at the top of the loop.
        at += 10000;
    }
}

// While a one-off is pending, the slot holds the one-off and the regular schedule is kept aside.
// New pushes and period changes go to the copy kept aside, and the file describes the regular
// schedule throughout, so a restart would not bring the one-off back as permanent.
TEST_F(QueueTest, ChangesDuringAPendingOneOffWaitForItsEnd) {
    setSchedulerHandlerOverride(CMD_USE_SNAPSHOT, fakeHandler);
    CommandDescriptor regular{handlerOf(CMD_USE_SNAPSHOT), T + 5000, 0, 300};
    ASSERT_EQ(pushCommand(&regular, 0), 0);
    CommandDescriptor once{handlerOf(CMD_USE_SNAPSHOT), T + 100, 0, 10};
    ASSERT_EQ(pushCLICommand(&once, 0), 0);
    // The file keeps the regular schedule, also after a pass.
    EXPECT_EQ(passAt(T + 50), 0);
    EXPECT_TRUE(fileHas("UseSnapshot.Start=" + std::to_string(T + 5000)));
    EXPECT_TRUE(fileHas("UseSnapshot.Period=300"));
    // A new schedule waits for the one-off.
    CommandDescriptor later{handlerOf(CMD_USE_SNAPSHOT), T + 8000, 0, 600};
    const std::string before = readText(file);
    ASSERT_EQ(pushCommand(&later, 0), 0);
    // This changes the waiting schedule pushed just before, turning its 600 into 900. The slot
    // keeps the one-off's start T + 100 and period 10 until the run is over.
    ASSERT_EQ(setCommandPeriod(handlerOf(CMD_USE_SNAPSHOT), 900), 0);
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Start, T + 100);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Period, 10);
    // Another command's schedule does not wait for it.
    CommandDescriptor report{handlerOf(CMD_USE_REPORT), T + 7000, 0, 3600};
    ASSERT_EQ(pushCommand(&report, 0), 0);
    EXPECT_EQ(slot(CMD_USE_REPORT).Active, 1);
    EXPECT_EQ(slot(CMD_USE_REPORT).Start, T + 7000);
    EXPECT_TRUE(fileHas("UseReport.Start=" + std::to_string(T + 7000)));
    // The one-off is due now. After its run the slot takes the waiting schedule, start T + 8000
    // with period 900, and not the original T + 5000 with 300. The single handler call also proves
    // that the pass at T + 50 did not run it early.
    EXPECT_EQ(passAt(T + 100), 0);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Start, T + 8000);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Period, 900);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).LastExec, T + 100);
    // A removal drops the pending one-off: the next push takes effect at once.
    ASSERT_EQ(pushCLICommand(&once, 0), 0);
    // Without dropping the saved schedule, the push that follows would be held back again and the
    // slot would not show T + 8000.
    ASSERT_EQ(dequeueCommand(handlerOf(CMD_USE_SNAPSHOT), nullptr), 0);
    ASSERT_EQ(pushCommand(&later, 0), 0);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Start, T + 8000);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Active, 1);
    // So does a queue rebuild.
    ASSERT_EQ(pushCLICommand(&once, 0), 0);
    // The rebuild has to forget the one-off for the same reason as a removal does: no run would be
    // left to release the waiting schedule.
    ASSERT_EQ(executeResetCmdsCommand(), 1);
    ASSERT_EQ(pushCommand(&later, 0), 0);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Start, T + 8000);
}

TEST_F(QueueTest, SavedQueueValues) {
    // ConnP is stored as a whole number scaled by 10^9, so 0.5 becomes 500000000 in the file.
    commandQueue.ConnP = 0.5L;
    CommandDescriptor reset{handlerOf(CMD_RESET_CACHE), T + 3, 0, 0};
    ASSERT_EQ(pushCommand(&reset, 0), 0);
    EXPECT_TRUE(fileHas("commandQueueCacheStatConnP=500000000"));
    const std::string text = readText(file);
    // Reset Cache is queued at this point, yet its file entries, written under the name
    // DeleteData, stay at zero. Its queued state lives in memory only.
    for (const char* line :
         {"DeleteData.ID=215", "DeleteData.Active=0", "DeleteData.Start=0", "DeleteData.Period=0"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    // A new process does not find Reset Cache queued; a loaded queue keeps its memory value.
    ASSERT_EQ(restoreFromCmdsCache(), 0);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Active, 1);
    EXPECT_EQ(commandQueue.ConnP, 0.5L);
    // Emptying the slot imitates a new process; the second restore must then leave the command
    // inactive, as the file does not know it as queued.
    slot(CMD_RESET_CACHE) = CommandSlot{};
    ASSERT_EQ(restoreFromCmdsCache(), 0);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Active, 0);
    int32_t cacheId = 0;
    // The return value tells the kinds apart: 4 for Reset Cache, 1 for Upload Data with its cache
    // id filled in, and 0 for 12, which is one past the last command.
    EXPECT_EQ(getCmdsCacheIdForCommand(CMD_RESET_CACHE, &cacheId), 4);
    EXPECT_EQ(getCmdsCacheIdForCommand(CMD_UPLOAD_DATA, &cacheId), 1);
    EXPECT_EQ(cacheId, 214);
    EXPECT_EQ(getCmdsCacheIdForCommand(12, &cacheId), 0);
    // Saved numbers that their fields cannot hold take the default.
    std::string saved = readText(file);
    // The ConnP value fits 64 bits but loads as 0. The period is 2^32 + 180, so cutting it to 32
    // bits would give a believable 180; it must load as 0 instead. The last try is just under the
    // limit of 2147483647 and has to be kept.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{
                                       "commandQueueCacheStatConnP=500000000",
                                       "commandQueueCacheStatConnP=9000000000000000000"},
                                   {"PlugIn.Period=180", "PlugIn.Period=4294967476"},
                                   {"PlugIn.LastTry=0", "PlugIn.LastTry=2147483600"}}) {
        size_t at = saved.find(from);
        // Guards the replacement: if a line were missing, the test would otherwise go on with an
        // unchanged file.
        ASSERT_NE(at, std::string::npos) << from;
        saved.replace(at, from.size(), to);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << saved;
    ASSERT_EQ(restoreFromCmdsCache(), 0);
    EXPECT_EQ(commandQueue.ConnP, 0.0L);
    EXPECT_EQ(slot(CMD_PLUGIN).Period, 0);
    EXPECT_EQ(slot(CMD_PLUGIN).LastTry, 2147483600);
}

// A saved number outside the 32-bit range is invalid and loads as the default, never wrapped.
TEST_F(QueueTest, CachedNumbersBeyondThirtyTwoBitsLoadAsTheDefault) {
    // Saves the queue first so that each key edited below has a line in the file.
    ASSERT_EQ(dumpToCmdsCache(), 0);
    std::string text = readText(file);
    struct Row {
        // The first and last values are one step outside the int32_t range, above and below. The
        // middle one is 2^32 + 100.
        const char* key;
        const char* value;
    } rows[] = {
        {"commandQueueCacheStatLastUpdate", "2147483648"}, // 2038-01-19 03:14:08 UTC
        {"UploadData.Start", "4294967396"},                // would wrap to 100
        {"UploadData.LastExec", "-2147483649"},
    };
    for (const Row& r : rows) {
        const std::string key = std::string("\n") + r.key + "=";
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << r.key;
        // Here at is the newline before the key, so the search for the end of the line starts one
        // character later. For UploadData.Start the key with newline and equals sign is 18 long;
        // with at = 100 and the next newline at 128, the old value has 128 - 100 - 18 = 10
        // characters.
        text.replace(at + key.size(), text.find('\n', at + 1) - at - key.size(), r.value);
    }
    std::ofstream(file, std::ios::binary) << text;
    // Loading into a separate zeroed block keeps the values under test apart from those in the
    // live queue.
    CommandQueueBlock block{};
    ASSERT_EQ(updateFromCmdsCache(&block), 0);
    EXPECT_EQ(block.LastUpdate, 0);
    EXPECT_EQ(block.slots[CMD_UPLOAD_DATA].Start, 0);
    EXPECT_EQ(block.slots[CMD_UPLOAD_DATA].LastExec, 0);
}

TEST_F(QueueTest, ListingRowsOfQueuedCommandsWithARunLeft) {
    // A one-shot that already ran has no run left.
    slot(CMD_RESET_CACHE) =
        CommandSlot{CMD_RESET_CACHE, 1, T - 10, 0, 0, 0, T - 5, 0, 0, T - 5, {}};
    // A one-shot: period 0 with its start still ahead, so it has one run left and is listed, with
    // T + 20 as the next run.
    CommandDescriptor scan{handlerOf(CMD_INVENTORY_SCAN), T + 20, 0, 0};
    ASSERT_EQ(pushCommand(&scan, 0), 0);
    // Set directly in the slot to show that the listing's lastTry comes from the history field.
    slot(CMD_PLUGIN).HistLastTry = T - 3;
    CommandScheduleInfo* rows = nullptr;
    int32_t count = 0;
    // The function allocates the array and hands it over; the caller frees it with delete[], as at
    // the end of this test.
    ASSERT_EQ(getActiveCmdsSchedulingInfo(&rows, &count), 0);
    refineInventorySchedulingInfo(rows, count);
    struct Row {
        int32_t id, unit, period, next;
    };
    // The rows come in id order. Those with periods 3600 and 50400 are next due one period after T
    // - 1: T - 1 + 3600 = T + 3599, and T - 1 + 50400 = T + 50399.
    const Row expected[] = {{0, 4, 360, T + 1},
                            {1, 4, 180, T + 60},
                            {2, 4, 3600, T + 3599},
                            {4, 1, 1, T + 20},
                            {7, 4, 50400, T + 50399}};
    // The count is asserted before the loop because it bounds the index into expected, which has
    // five entries.
    ASSERT_EQ(count, 5);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].unit, expected[i].unit) << rows[i].id;
        EXPECT_EQ(rows[i].period, expected[i].period) << rows[i].id;
        EXPECT_EQ(rows[i].nextRun, expected[i].next) << rows[i].id;
        EXPECT_STREQ(rows[i].logName, defCommands[rows[i].id].logName);
    }
    EXPECT_EQ(rows[1].lastTry, T - 3);
    delete[] rows;
}

TEST_F(QueueTest, SerializedRunCallsTheHandlerWithoutADescriptor) {
    handlerResult = 4;
    // Preset to the opposite of what is expected, so the false below shows that the handler really
    // ran and saw a null descriptor.
    handlerGotDescriptor = true;
    // The handler's result is passed through unchanged, so 4 comes back although it is neither 1
    // nor 0.
    EXPECT_EQ(executeSerializedCommand(TASK_PLUGIN, fakeHandler, nullptr), 4);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_FALSE(handlerGotDescriptor);
    // The task must be released after the run, or it would still count as running for whoever asks
    // next.
    EXPECT_EQ(is_running(TASK_PLUGIN), 0);
    // An unknown task number is refused with -1 before the handler is reached; the call count
    // stays at 1.
    EXPECT_EQ(executeSerializedCommand(99, fakeHandler, nullptr), -1);
    EXPECT_EQ(handlerCalls, 1);
    // Every handler of the table accepts no descriptor and no data. With no scanner, no
    // server and nothing staged: the inventory thread starts, there is nothing to upload, the
    // use commands are not allowed and the exchanging handlers fail as a retry or as no
    // connection.
    for (const AgentCommandDef& def : defCommands) {
        CommandResult rc = def.handler(nullptr, nullptr);
        // Either of two results is accepted for these commands, since how the exchange fails
        // depends on the machine running the test.
        if (def.id == CMD_PLUGIN || def.id == CMD_DOWNLOAD_PARAMETERS) {
            EXPECT_TRUE(rc == CMD_RESULT_FAILED || rc == CMD_RESULT_NO_CONNECTION) << def.logName;
            continue;
        }
        const bool ok = def.id == CMD_CHECK_CONNECTION || def.id == CMD_INVENTORY_SCAN ||
                        def.id == CMD_UPLOAD_DATA || def.id == CMD_CERTIFICATE_POLLING;
        // Reset Cache is done whether or not its process starts.
        const bool done = def.id == CMD_USE_SNAPSHOT || def.id == CMD_USE_REPORT ||
                          def.id == CMD_RESET_CACHE;
        // Expected are 1 for the commands that succeed with nothing to do, 2 for those that are
        // done and not retried, and 0 for the remaining ones.
        EXPECT_EQ(rc, ok ? 1 : done ? 2 : 0) << def.logName;
    }
    // The loop started the inventory thread, so it is stopped here before TearDown deletes the
    // cache and closes the task manager.
    brelScanInventoryCommandStop();
}
