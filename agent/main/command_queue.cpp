// Command queue operations: queueing, removing and inspecting commands from any thread, the
// one-off command-line run with its saved regular schedule, the synchronous run of a handler,
// and the saving and loading of the queue through the command cache.
#include "agent/main/command_queue.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/mutex.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/task_permissions.h"

namespace {

// Regular schedules saved while a one-off run is pending; guarded by the queue lock.
std::vector<CliCommandBackup> cliCMDsBackUP;

// ConnP is saved as parts per thousand million.
constexpr long double CONNP_SCALE = 1000000000.0L;

// A saved number outside what its field can hold is invalid and takes the cache's default, 0.
int32_t savedField(int64_t value) {
    // The test runs on the 64-bit value before the cast, so a saved 3000000000 becomes 0 instead
    // of wrapping to a negative time.
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

// A saved connection probability outside 0..1 is invalid and takes the cache's default, 0.
long double savedProbability(int64_t value) {
    // Undoes the scaling of updateToCmdsCache: a ConnP of 0.75 is saved as 750000000 and comes
    // back as 0.75, while 1000000001 is refused and gives 0. The long double scale keeps the
    // division from being an integer one.
    return value >= 0 && value <= static_cast<int64_t>(CONNP_SCALE) ? value / CONNP_SCALE : 0;
}

// Asks the commands thread for a pass; the caller holds the queue lock.
void wakeCommandsThread() {
    // A null pointer means there is no commands thread to wake; the change then simply waits in
    // the queue for the first pass.
    BrelThread* thread = cmd_thread.load();
    if (thread != nullptr)
        setBrelThreadStatus(thread, BREL_THREAD_UPDATE);
}

// Linear search that returns the end iterator when nothing is saved. There is at most one entry
// per handler, because pushCLICommand adds one only after this search fails and
// checkAndUpdateCliBackUp overwrites in place. An added or erased entry can invalidate the
// iterator, so use it at once and under the queue lock.
std::vector<CliCommandBackup>::iterator findBackup(CommandHandler handler) {
    for (auto it = cliCMDsBackUP.begin(); it != cliCMDsBackUP.end(); ++it)
        if (it->handler == handler)
            return it;
    return cliCMDsBackUP.end();
}

// Does nothing when no schedule is saved for the handler, so dequeueCommand can call it without
// asking first.
void dropBackup(CommandHandler handler) {
    auto it = findBackup(handler);
    if (it != cliCMDsBackUP.end())
        cliCMDsBackUP.erase(it);
}

// HistLastTry, HistLastExec and the data bytes are left alone, so the listing still shows the last
// run after a command is queued again. Clearing LastTry takes the schedule rule out of its retry
// branch: with lastRun 0 the next run comes from Start, otherwise from lastRun plus Period. A one
// shot (Period 0) therefore needs lastRun 0, since defSchedule answers -1 for one that has already
// run.
void setSlot(CommandSlot& slot, int32_t id, const CommandDescriptor* d, int32_t lastRun) {
    slot.ID = id;
    slot.Active = 1;
    slot.Start = d->Start;
    slot.End = d->End;
    slot.Period = d->Period;
    slot.LastExec = lastRun;
    slot.LastTry = 0;
    slot.CurrentPeriod = 0;
}

// A general value of the command cache; one that cannot be read counts as its default (-1
// for Status, which rebuilds the queue, else 0).
int64_t generalValue(int32_t id) {
    int64_t v = 0;
    if (getCmdsCacheGeneralIntValue(id, &v) == CMDS_CACHE_OK)
        return v;
    TRACE_ERROR(CORE, "updateFromCmdsCache - value %d cannot be read", id);
    return id == CMDS_CACHE_STAT_STATUS ? -1 : 0;
}

// Saves the live queue and wakes the thread; the caller holds the lock.
void saveAndWake() {
    // The caller still holds the queue lock, so a pass started by the wake-up waits in
    // scheduleCommands until the change is complete and the lock is released.
    updateToCmdsCache(&commandQueue);
    wakeCommandsThread();
}

} // namespace

AgentLockGuard lockQueue(const char* caller, int32_t seconds) {
    AgentLockGuard queue(commandQueueLock(), seconds);
    if (!queue.held())
        TRACE_ERROR(CORE, "%s - Error getting lock", caller);
    // The guard goes back to the caller whether or not the lock was obtained; a caller that skips
    // the held() test would work on the queue unprotected.
    return queue;
}

// An explicit release gives the caller a result to act on, which the end of a scope cannot.
// Operations such as pushCommand report an error when it fails, although their change to the queue
// has already been made.
bool unlockQueue(AgentLockGuard& queue, const char* caller) {
    if (queue.release() == MUTEX_OK)
        return true;
    TRACE_ERROR(CORE, "%s - Error releasing lock", caller);
    return false;
}

QueueResult pushCommand_int(const CommandDescriptor* descriptor, int32_t lastRun) {
    // The command id doubles as the index into slots, so this lookup is also the bounds check. A
    // null descriptor is caught here too and ends as QUEUE_ERROR.
    int id = descriptor != nullptr ? getCommandID(descriptor->handler) : -1;
    if (id < 0)
        return QUEUE_ERROR;
    setSlot(commandQueue.slots[id], id, descriptor, lastRun);
    return QUEUE_OK;
}

QueueResult dequeueCommand_int(CommandHandler handler, CommandDescriptor* descriptor) {
    int id = getCommandID(handler);
    if (id < 0)
        return QUEUE_ERROR;
    CommandSlot& slot = commandQueue.slots[id];
    if (slot.Active == 0)
        return QUEUE_NOT_QUEUED;
    // Only Active is cleared. Start, End and Period stay in the slot, which is why they can still
    // be handed out below.
    slot.Active = 0;
    if (descriptor != nullptr)
        *descriptor = {handler, slot.Start, slot.End, slot.Period};
    return QUEUE_OK;
}

QueueResult setCommandPeriod_int(CommandHandler handler, int32_t period) {
    int id = getCommandID(handler);
    if (id < 0)
        return QUEUE_ERROR;
    CommandSlot& slot = commandQueue.slots[id];
    if (slot.Active == 0)
        return QUEUE_NOT_QUEUED;
    // CurrentPeriod is not touched here; defSchedule lowers it to the new Period when it next
    // looks at the slot. With CurrentPeriod 360 and a new period of 180, the following retry is
    // counted with 180.
    slot.Period = period;
    return QUEUE_OK;
}

QueueResult getCommandPeriod_int(CommandHandler handler, int32_t* period) {
    int id = getCommandID(handler);
    if (id < 0)
        return QUEUE_ERROR;
    const CommandSlot& slot = commandQueue.slots[id];
    if (slot.Active == 0)
        return QUEUE_NOT_QUEUED;
    // A null period turns the call into a plain test of whether the command is queued.
    if (period != nullptr)
        *period = slot.Period;
    return QUEUE_OK;
}

BackupUpdateResult checkAndUpdateCliBackUp(const CliCommandBackup* entry) {
    // This test comes before the null check, so a null entry gives BACKUP_NONE_SAVED while nothing
    // is saved and BACKUP_NOT_SAVED otherwise.
    if (cliCMDsBackUP.empty())
        return BACKUP_NONE_SAVED;
    if (entry == nullptr)
        return BACKUP_NOT_SAVED;
    auto it = findBackup(entry->handler);
    if (it == cliCMDsBackUP.end())
        return BACKUP_NOT_SAVED;
    *it = *entry;
    return BACKUP_UPDATED;
}

void clearCliBackUp() {
    // Needed before a queue rebuild: updateToCmdsCache prefers a saved schedule to the slot, so a
    // leftover entry would be written out in place of the freshly built slot.
    cliCMDsBackUP.clear();
}

QueueResult pushCommand(const CommandDescriptor* descriptor, int32_t lastRun) {
    AgentLockGuard queue = lockQueue("pushCommand");
    if (!queue.held())
        return QUEUE_ERROR;
    int id = descriptor != nullptr ? getCommandID(descriptor->handler) : -1;
    if (id < 0) {
        TRACE_ERROR(CORE, "pushCommand - bad command ID %d", id);
        return QUEUE_ERROR;
    }
    // Active is set to 1 in the entry, so restoreCMDstatus queues the command with the new
    // schedule even if it was not queued when the one-off was pushed.
    CliCommandBackup entry{
        descriptor->handler, descriptor->Start, descriptor->End, descriptor->Period, 1, lastRun};
    // A pending one-off keeps the slot; the new schedule takes effect when it gives it back.
    if (checkAndUpdateCliBackUp(&entry) != BACKUP_UPDATED) {
        setSlot(commandQueue.slots[id], id, descriptor, lastRun);
        saveAndWake();
    }
    return unlockQueue(queue, "pushCommand") ? QUEUE_OK : QUEUE_ERROR;
}

QueueResult pushCLICommand(const CommandDescriptor* descriptor, int32_t lastRun) {
    AgentLockGuard queue = lockQueue("pushCLICommand");
    if (!queue.held())
        return QUEUE_ERROR;
    int id = descriptor != nullptr ? getCommandID(descriptor->handler) : -1;
    if (id < 0) {
        TRACE_ERROR(CORE, "pushCommand - Not an agent command");
        return QUEUE_ERROR;
    }
    const CommandSlot& slot = commandQueue.slots[id];
    // The slot must be copied before setSlot overwrites it. When a second one-off arrives before
    // the first has run, the existing entry is kept; saving again would store the first one-off as
    // if it were the regular schedule.
    if (findBackup(descriptor->handler) == cliCMDsBackUP.end())
        cliCMDsBackUP.push_back(
            {descriptor->handler, slot.Start, slot.End, slot.Period, slot.Active, slot.LastExec});
    setSlot(commandQueue.slots[id], id, descriptor, lastRun);
    // No save is needed for the borrowed slot, because updateToCmdsCache would write the regular
    // schedule for it and not the one-off.
    wakeCommandsThread();
    return unlockQueue(queue, "pushCLICommand") ? QUEUE_OK : QUEUE_ERROR;
}

RestoreResult restoreCMDstatus(CommandHandler handler) {
    // The lock is taken here because execSlot calls this after the handler, while it has released
    // the queue. A caller still holding the lock must not use this method.
    AgentLockGuard queue = lockQueue("restoreCMDstatus");
    if (!queue.held())
        return RESTORE_LOCK_ERROR;
    int id = getCommandID(handler);
    if (id < 0) {
        TRACE_ERROR(CORE, "restoreCMDstatus - bad command ID %d", id);
        return RESTORE_FAILED;
    }
    RestoreResult rc = RESTORE_DONE;
    if (cliCMDsBackUP.empty()) {
        rc = RESTORE_NONE_SAVED;
    } else {
        auto it = findBackup(handler);
        if (it != cliCMDsBackUP.end()) {
            CommandSlot& slot = commandQueue.slots[id];
            // LastTry and CurrentPeriod are not part of a saved schedule and keep their present
            // values. When execSlot makes this call, the result is booked afterwards, so a
            // successful one-off replaces the restored LastExec with the time of the pass. If the
            // command was not queued before, Active goes back to 0 and it does not run again.
            slot.Active = it->Active;
            slot.LastExec = it->LastExec;
            slot.Start = it->Start;
            slot.End = it->End;
            slot.Period = it->Period;
            cliCMDsBackUP.erase(it);
        }
    }
    return unlockQueue(queue, "restoreCMDstatus") ? rc : RESTORE_FAILED;
}

QueueResult dequeueCommand(CommandHandler handler, CommandDescriptor* descriptor) {
    AgentLockGuard queue = lockQueue("dequeueCommand");
    if (!queue.held())
        return QUEUE_ERROR;
    QueueResult rc = dequeueCommand_int(handler, descriptor);
    if (rc == QUEUE_ERROR) {
        TRACE_ERROR(CORE, "dequeueCommand - No such command");
    } else if (rc == QUEUE_NOT_QUEUED) {
        // The id is valid for the table lookup, because dequeueCommand_int answers
        // QUEUE_NOT_QUEUED only after it has found the command.
        int id = getCommandID(handler);
        TRACE_MID(CORE, "dequeueCommand - Command %d-%s already descheduled", id,
                  defCommands[id].logName);
        rc = QUEUE_ERROR;
    } else {
        // A pending one-off must not give the removed command its schedule back.
        dropBackup(handler);
        saveAndWake();
    }
    return unlockQueue(queue, "dequeueCommand") ? rc : QUEUE_ERROR;
}

QueueResult setCommandPeriod(CommandHandler handler, int32_t period) {
    AgentLockGuard queue = lockQueue("setCommandPeriod");
    if (!queue.held())
        return QUEUE_ERROR;
    QueueResult rc;
    // A saved schedule takes precedence: a period written to the borrowed slot would be lost when
    // restoreCMDstatus copies the saved one over it. The iterator is used only after the handler
    // has proved to be a known command.
    auto it = findBackup(handler);
    if (getCommandID(handler) < 0) {
        TRACE_ERROR(CORE, "setCommandPeriod - No such command");
        rc = QUEUE_ERROR;
    } else if (it != cliCMDsBackUP.end()) {
        it->Period = period;
        rc = QUEUE_OK;
    } else {
        rc = setCommandPeriod_int(handler, period) == QUEUE_OK ? QUEUE_OK : QUEUE_ERROR;
        if (rc == QUEUE_OK)
            saveAndWake();
    }
    return unlockQueue(queue, "setCommandPeriod") ? rc : QUEUE_ERROR;
}

QueueResult getCommandPeriod(CommandHandler handler, int32_t* period) {
    AgentLockGuard queue = lockQueue("getCommandPeriod");
    if (!queue.held())
        return QUEUE_ERROR;
    QueueResult rc = getCommandPeriod_int(handler, period);
    if (rc == QUEUE_ERROR)
        TRACE_ERROR(CORE, "getCommandPeriod - No such command");
    if (!unlockQueue(queue, "getCommandPeriod"))
        return QUEUE_ERROR;
    return rc == QUEUE_OK ? QUEUE_OK : QUEUE_ERROR;
}

ScheduledAnswer isCommandScheduled(CommandHandler handler) {
    // The id can be looked up without the lock, because the command table is constant; only the
    // slot read below needs protection.
    int id = getCommandID(handler);
    if (id < 0) {
        TRACE_ERROR(CORE, "isCommandScheduled - No such command or lock error");
        return COMMAND_SCHEDULED_UNKNOWN;
    }
    AgentLockGuard queue = lockQueue("isCommandScheduled");
    if (!queue.held()) {
        TRACE_ERROR(CORE, "isCommandScheduled - No such command or lock error");
        return COMMAND_SCHEDULED_UNKNOWN;
    }
    // A pending one-off has Active 1 in the slot, so the command counts as scheduled even if its
    // regular schedule was not queued.
    ScheduledAnswer active =
        commandQueue.slots[id].Active != 0 ? COMMAND_SCHEDULED : COMMAND_NOT_SCHEDULED;
    return unlockQueue(queue, "isCommandScheduled") ? active : COMMAND_SCHEDULED_UNKNOWN;
}

QueueResult getCommandEnd(CommandHandler handler, int32_t* end) {
    int id = getCommandID(handler);
    if (id < 0) {
        TRACE_ERROR(CORE, "getCommandEnd - No such command or lock error");
        return QUEUE_ERROR;
    }
    AgentLockGuard queue = lockQueue("getCommandEnd");
    if (!queue.held()) {
        TRACE_ERROR(CORE, "getCommandEnd - No such command or lock error");
        return QUEUE_ERROR;
    }
    const CommandSlot& slot = commandQueue.slots[id];
    // Unlike getCommandPeriod, a command that is not queued keeps its own answer here, and the
    // caller's variable is left unchanged in that case.
    QueueResult rc = slot.Active != 0 ? QUEUE_OK : QUEUE_NOT_QUEUED;
    if (rc == QUEUE_OK && end != nullptr)
        *end = slot.End;
    return unlockQueue(queue, "getCommandEnd") ? rc : QUEUE_ERROR;
}

CommandResult executeSerializedCommand(int32_t task, CommandHandler handler, void* data) {
    if (handler == nullptr)
        return CMD_RESULT_ERROR;
    // The permission keeps this run apart from a scheduled run under the same task. The queue is
    // not involved: the result is not booked and the slot keeps its times, so the regular schedule
    // goes on as before.
    if (acquire_task_permissions(task, SERIALIZED_TASK_WAIT) != TASK_OK) {
        TRACE_ERROR(CORE, "executeSerializedCommand - Error acquiring lock");
        return CMD_RESULT_ERROR;
    }
    CommandResult result = handler(nullptr, data);
    // When the release fails, the caller gets CMD_RESULT_ERROR in place of the handler's result,
    // although the handler has done its work.
    if (release_task_permissions(task) != TASK_OK) {
        TRACE_ERROR(CORE, "executeSerializedCommand - Error releasing lock");
        return CMD_RESULT_ERROR;
    }
    return result;
}

CacheIdResult getCmdsCacheIdForCommand(int32_t commandId, int32_t* cacheId) {
    if (commandId < 0 || commandId >= AGENT_COMMAND_COUNT)
        return CACHE_ID_OUT_OF_RANGE;
    // Reset Cache has no saved fields, but its place in the numbering stays free: the other ids
    // are the first command id plus their own number. Closing the gap would make existing files
    // load into the wrong slots.
    if (commandId == CMD_RESET_CACHE)
        return CACHE_ID_NONE;
    if (cacheId != nullptr)
        *cacheId = CMDS_CACHE_FIRST_COMMAND_ID + commandId;
    return CACHE_ID_GIVEN;
}

QueueResult updateToCmdsCache(const CommandQueueBlock* block) {
    if (block == nullptr)
        return QUEUE_OK;
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, block->Status);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_ON, block->On);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN, block->Conn);
    // The cast cuts off what lies beyond nine decimal places. The highest probability, 1, becomes
    // exactly 1000000000, the largest value savedProbability accepts.
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONNP,
                                static_cast<int64_t>(block->ConnP * CONNP_SCALE));
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_UPDATE, block->Update);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_LAST_UPDATE, block->LastUpdate);
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        int32_t cacheId = 0;
        if (getCmdsCacheIdForCommand(id, &cacheId) != CACHE_ID_GIVEN)
            continue;
        // This is a copy on purpose: the regular schedule is put into it below, while the block,
        // which is usually the live queue, keeps the one-off that still has to run.
        CommandSlot slot = block->slots[id];
        // A borrowed slot is saved with its regular schedule: a restart never keeps the
        // one-off.
        auto it = findBackup(defCommands[id].handler);
        if (it != cliCMDsBackUP.end()) {
            slot.Active = it->Active;
            slot.Start = it->Start;
            slot.End = it->End;
            slot.Period = it->Period;
            slot.LastExec = it->LastExec;
        }
        // The order must follow the field ids from CMDS_FIELD_ACTIVE up to and including
        // CMDS_FIELD_COUNT, and must match the pointer array in updateFromCmdsCache. A new field
        // has to be added to both arrays and to the ids, or values land in the wrong member.
        const int32_t fields[] = {slot.Active,        slot.Start,       slot.End,
                                  slot.Period,        slot.LastTry,     slot.LastExec,
                                  slot.CurrentPeriod, slot.HistLastTry, slot.HistLastExec};
        for (int32_t f = CMDS_FIELD_ACTIVE; f <= CMDS_FIELD_COUNT; f++)
            setCmdsCacheCommandIntValue(cacheId, f, fields[f - CMDS_FIELD_ACTIVE]);
    }
    writeAllToCmdsCache();
    return QUEUE_OK;
}

CmdsLoadResult updateFromCmdsCache(CommandQueueBlock* block) {
    if (block == nullptr)
        return CMDS_LOAD_OK;
    if (readAllFromCmdsCache() != CMDS_CACHE_OK)
        TRACE_MID(CORE, "updateFromCmdsCache - keeping the cached values");
    CmdsLoadResult rc = CMDS_LOAD_OK;
    int64_t v = generalValue(CMDS_CACHE_STAT_STATUS);
    block->Status = static_cast<int32_t>(v);
    // The -1 may be stored or may come from generalValue after a failed read. What is loaded below
    // does not matter then, because initCommandsLocked answers CMDS_LOAD_NEW by having
    // initCmdCache clear the whole block.
    if (v == -1) {
        block->Status = CMD_STATUS_NEW;
        rc = CMDS_LOAD_NEW;
    }
    block->On = savedField(generalValue(CMDS_CACHE_STAT_ON));
    block->Conn = savedField(generalValue(CMDS_CACHE_STAT_CONN));
    block->ConnP = savedProbability(generalValue(CMDS_CACHE_STAT_CONNP));
    block->Update = savedField(generalValue(CMDS_CACHE_STAT_UPDATE));
    block->LastUpdate = savedField(generalValue(CMDS_CACHE_STAT_LAST_UPDATE));
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        CommandSlot& slot = block->slots[id];
        // The ID is set before the cache id is checked, so Reset Cache gets one too; its other
        // fields are not loaded and keep what the block held.
        slot.ID = id;
        int32_t cacheId = 0;
        if (getCmdsCacheIdForCommand(id, &cacheId) != CACHE_ID_GIVEN)
            continue;
        int32_t* fields[] = {&slot.Active,        &slot.Start,       &slot.End,
                             &slot.Period,        &slot.LastTry,     &slot.LastExec,
                             &slot.CurrentPeriod, &slot.HistLastTry, &slot.HistLastExec};
        for (int32_t f = CMDS_FIELD_ACTIVE; f <= CMDS_FIELD_COUNT; f++) {
            // A field that cannot be read counts as its default, 0.
            int64_t field = 0;
            if (getCmdsCacheCommandIntValue(cacheId, f, &field) != CMDS_CACHE_OK) {
                TRACE_ERROR(CORE, "updateFromCmdsCache - field %d of %d cannot be read", f,
                            cacheId);
                field = 0;
            }
            *fields[f - CMDS_FIELD_ACTIVE] = savedField(field);
        }
    }
    return rc;
}

QueueResult dumpToCmdsCache() {
    AgentLockGuard queue = lockQueue("dumpToCmdsCache");
    if (!queue.held())
        return QUEUE_ERROR;
    CommandQueueBlock copy = commandQueue;
    updateToCmdsCache(&copy);
    return unlockQueue(queue, "dumpToCmdsCache") ? QUEUE_OK : QUEUE_ERROR;
}

CmdsLoadResult restoreFromCmdsCache() {
    AgentLockGuard queue = lockQueue("restoreFromCmdsCache");
    if (!queue.held())
        return CMDS_LOAD_LOCK_ERROR;
    // Loads straight into the live queue. A CMDS_LOAD_NEW result is only passed on; building a new
    // queue is the work of initCommandsLocked.
    CmdsLoadResult rc = updateFromCmdsCache(&commandQueue);
    return unlockQueue(queue, "restoreFromCmdsCache") ? rc : CMDS_LOAD_LOCK_ERROR;
}

QueueResult getActiveCmdsSchedulingInfo(CommandScheduleInfo** rows, int32_t* count) {
    // Once both pointers pass this test the outputs start as null and 0, so the caller can use
    // delete[] on the rows after a later failure as well.
    if (rows == nullptr || count == nullptr)
        return QUEUE_ERROR;
    *rows = nullptr;
    *count = 0;
    CommandQueueBlock copy;
    {
        AgentLockGuard queue = lockQueue("getActiveCmdsSchedulingInfo");
        if (!queue.held())
            return QUEUE_ERROR;
        // The rules may change a slot (calendar periods): work on a copy.
        copy = commandQueue;
        if (!unlockQueue(queue, "getActiveCmdsSchedulingInfo"))
            return QUEUE_ERROR;
    }
    // The number of active slots is an upper limit for the rows, since slots without a run left
    // are skipped below. The array can therefore be longer than the count given back.
    int32_t active = 0;
    for (const CommandSlot& slot : copy.slots)
        if (slot.Active != 0)
            active++;
    if (active == 0)
        return QUEUE_OK;
    CommandScheduleInfo* out = new (std::nothrow) CommandScheduleInfo[active];
    if (out == nullptr) {
        TRACE_ERROR(CORE, "getActiveCmdsSchedulingInfo - no memory");
        return QUEUE_ERROR;
    }
    // One time for all rows keeps their nextRun values comparable with each other.
    int32_t now = schedulerNow();
    int32_t n = 0;
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        CommandSlot& slot = copy.slots[id];
        if (slot.Active == 0)
            continue;
        slot.ID = id;
        // Read before the rule is called, because the rule may change the slot. A shortened retry
        // period is shown in place of the regular one while it is in force.
        int32_t period = slot.CurrentPeriod != 0 ? slot.CurrentPeriod : slot.Period;
        // The rule answers in seconds from now, and a negative answer means no run is left. With
        // now 1000 and an answer of 60 the row shows 1060.
        int32_t next = defCommands[id].rule(&slot, now);
        if (next < 0)
            continue;
        out[n++] = {id,         defCommands[id].logName, SCHEDULE_UNIT_SECONDS, period,
                    now + next, slot.HistLastExec,       slot.HistLastTry};
    }
    if (n == 0) {
        delete[] out;
        out = nullptr;
    }
    *rows = out;
    *count = n;
    return QUEUE_OK;
}

void refineInventorySchedulingInfo(CommandScheduleInfo* rows, int32_t count) {
    for (int32_t i = 0; rows != nullptr && i < count; i++) {
        int32_t valueId, typeId;
        if (rows[i].id == CMD_INVENTORY_SCAN) {
            valueId = AGENT_CACHE_SW_INVENTORY_VALUE;
            typeId = AGENT_CACHE_SW_INVENTORY_TYPE;
        } else if (rows[i].id == CMD_INVENTORY_HW_SCAN) {
            valueId = AGENT_CACHE_HW_INVENTORY_VALUE;
            typeId = AGENT_CACHE_HW_INVENTORY_TYPE;
        } else {
            continue;
        }
        // Period and unit are read separately, and a failed read leaves the row's own value in
        // place. The next run is not recalculated, as the rule has already taken the calendar into
        // account.
        int64_t v = 0;
        if (getAgentCacheIntValue(valueId, &v) == AGENT_CACHE_OK)
            rows[i].period = static_cast<int32_t>(v);
        else
            TRACE_ERROR(CORE, "Could not read period value from cache.");
        if (getAgentCacheIntValue(typeId, &v) == AGENT_CACHE_OK)
            rows[i].unit = static_cast<int32_t>(v);
        else
            TRACE_ERROR(CORE, "Could not read period unit from cache.");
    }
}
