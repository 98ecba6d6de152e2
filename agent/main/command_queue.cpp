// Command queue operations: queueing, removing and inspecting commands from any thread, the
// one-off command-line run with its saved regular schedule, the synchronous run of a handler,
// and the saving and loading of the queue through the command cache.
#include "agent/main/command_queue.h"

#include <cstring>
#include <new>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/mutex.h"
#include "agent/common/utility/schedule_time.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/task_permissions.h"

namespace {

// Regular schedules saved while a one-off run is pending; guarded by the queue lock.
std::vector<CliCommandBackup> cliCMDsBackUP;

// ConnP is saved as parts per thousand million.
constexpr long double CONNP_SCALE = 1000000000.0L;

bool lockQueue() {
    return lockMutexTimeout(commandQueueLock(), CMD_QUEUE_LOCK_WAIT) == 0;
}

bool unlockQueue() {
    return unlockTOMutex(commandQueueLock()) == 0;
}

// Asks the commands thread for a pass; the caller holds the queue lock.
void wakeCommandsThread() {
    BrelThread* thread = cmd_thread.load();
    if (thread != nullptr)
        setBrelThreadStatus(thread, BREL_THREAD_UPDATE);
}

std::vector<CliCommandBackup>::iterator findBackup(CommandHandler handler) {
    for (auto it = cliCMDsBackUP.begin(); it != cliCMDsBackUP.end(); ++it)
        if (it->handler == handler)
            return it;
    return cliCMDsBackUP.end();
}

void dropBackup(CommandHandler handler) {
    auto it = findBackup(handler);
    if (it != cliCMDsBackUP.end())
        cliCMDsBackUP.erase(it);
}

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

// Saves the live queue and wakes the thread; the caller holds the lock.
void saveAndWake() {
    updateToCmdsCache(&commandQueue);
    wakeCommandsThread();
}

} // namespace

int pushCommand_int(const CommandDescriptor* descriptor, int32_t lastRun) {
    int id = descriptor != nullptr ? getCommandID(descriptor->handler) : -1;
    if (id < 0)
        return -1;
    setSlot(commandQueue.slots[id], id, descriptor, lastRun);
    return 0;
}

int dequeueCommand_int(CommandHandler handler, CommandDescriptor* descriptor) {
    int id = getCommandID(handler);
    if (id < 0)
        return -1;
    CommandSlot& slot = commandQueue.slots[id];
    if (slot.Active == 0)
        return 1;
    slot.Active = 0;
    if (descriptor != nullptr)
        *descriptor = {handler, slot.Start, slot.End, slot.Period};
    return 0;
}

int setCommandPeriod_int(CommandHandler handler, int32_t period) {
    int id = getCommandID(handler);
    if (id < 0)
        return -1;
    CommandSlot& slot = commandQueue.slots[id];
    if (slot.Active == 0)
        return 1;
    slot.Period = period;
    return 0;
}

int getCommandPeriod_int(CommandHandler handler, int32_t* period) {
    int id = getCommandID(handler);
    if (id < 0)
        return -1;
    const CommandSlot& slot = commandQueue.slots[id];
    if (slot.Active == 0)
        return 1;
    if (period != nullptr)
        *period = slot.Period;
    return 0;
}

int checkAndUpdateCliBackUp(const CliCommandBackup* entry) {
    if (cliCMDsBackUP.empty())
        return 0;
    if (entry == nullptr)
        return 2;
    auto it = findBackup(entry->handler);
    if (it == cliCMDsBackUP.end())
        return 2;
    *it = *entry;
    return 1;
}

void clearCliBackUp() {
    cliCMDsBackUP.clear();
}

int pushCommand(const CommandDescriptor* descriptor, int32_t lastRun) {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "pushCommand - Error getting lock");
        return -1;
    }
    int id = descriptor != nullptr ? getCommandID(descriptor->handler) : -1;
    if (id < 0) {
        unlockQueue();
        TRACE_ERROR(CORE, "pushCommand - bad command ID %d", id);
        return -1;
    }
    CliCommandBackup entry{
        descriptor->handler, descriptor->Start, descriptor->End, descriptor->Period, 1, lastRun};
    // A pending one-off keeps the slot; the new schedule takes effect when it gives it back.
    if (checkAndUpdateCliBackUp(&entry) != 1) {
        pushCommand_int(descriptor, lastRun);
        saveAndWake();
    }
    if (!unlockQueue()) {
        TRACE_ERROR(CORE, "pushCommand - Error releasing lock");
        return -1;
    }
    return 0;
}

int pushCLICommand(const CommandDescriptor* descriptor, int32_t lastRun) {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "pushCLICommand - Error getting lock");
        return -1;
    }
    int id = descriptor != nullptr ? getCommandID(descriptor->handler) : -1;
    if (id < 0) {
        unlockQueue();
        TRACE_ERROR(CORE, "pushCommand - Not an agent command");
        return -1;
    }
    const CommandSlot& slot = commandQueue.slots[id];
    if (findBackup(descriptor->handler) == cliCMDsBackUP.end())
        cliCMDsBackUP.push_back(
            {descriptor->handler, slot.Start, slot.End, slot.Period, slot.Active, slot.LastExec});
    int rc = pushCommand_int(descriptor, lastRun);
    wakeCommandsThread();
    if (!unlockQueue()) {
        TRACE_ERROR(CORE, "pushCLICommand - Error releasing lock");
        return -1;
    }
    return rc;
}

int restoreCMDstatus(CommandHandler handler) {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "restoreCMDstatus - Error getting lock");
        return -1;
    }
    int id = getCommandID(handler);
    if (id < 0) {
        unlockQueue();
        TRACE_ERROR(CORE, "restoreCMDstatus - bad command ID %d", id);
        return 3;
    }
    int rc = 2;
    if (cliCMDsBackUP.empty()) {
        rc = 0;
    } else {
        auto it = findBackup(handler);
        if (it != cliCMDsBackUP.end()) {
            CommandSlot& slot = commandQueue.slots[id];
            slot.Active = it->Active;
            slot.LastExec = it->LastExec;
            slot.Start = it->Start;
            slot.End = it->End;
            slot.Period = it->Period;
            cliCMDsBackUP.erase(it);
        }
    }
    if (!unlockQueue()) {
        TRACE_ERROR(CORE, "restoreCMDstatus - Error releasing lock");
        return 3;
    }
    return rc;
}

int dequeueCommand(CommandHandler handler, CommandDescriptor* descriptor) {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "dequeueCommand - Error getting lock");
        return -1;
    }
    int rc = dequeueCommand_int(handler, descriptor);
    if (rc < 0) {
        TRACE_ERROR(CORE, "dequeueCommand - No such command");
    } else if (rc == 1) {
        int id = getCommandID(handler);
        TRACE_MID(CORE, "dequeueCommand - Command %d-%s already descheduled", id,
                  defCommands[id].logName);
        rc = -1;
    } else {
        // A pending one-off must not give the removed command its schedule back.
        dropBackup(handler);
        saveAndWake();
    }
    if (!unlockQueue()) {
        TRACE_ERROR(CORE, "dequeueCommand - Error releasing lock");
        return -1;
    }
    return rc;
}

int setCommandPeriod(CommandHandler handler, int32_t period) {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "setCommandPeriod - Error getting lock");
        return -1;
    }
    int rc;
    auto it = findBackup(handler);
    if (getCommandID(handler) < 0) {
        TRACE_ERROR(CORE, "setCommandPeriod - No such command");
        rc = -1;
    } else if (it != cliCMDsBackUP.end()) {
        it->Period = period;
        rc = 0;
    } else {
        rc = setCommandPeriod_int(handler, period) == 0 ? 0 : -1;
        if (rc == 0)
            saveAndWake();
    }
    if (!unlockQueue()) {
        TRACE_ERROR(CORE, "setCommandPeriod - Error releasing lock");
        return -1;
    }
    return rc;
}

int getCommandPeriod(CommandHandler handler, int32_t* period) {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "getCommandPeriod - Error getting lock");
        return -1;
    }
    int rc = getCommandPeriod_int(handler, period);
    if (rc < 0)
        TRACE_ERROR(CORE, "getCommandPeriod - No such command");
    if (!unlockQueue()) {
        TRACE_ERROR(CORE, "getCommandPeriod - Error releasing lock");
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int isCommandScheduled(CommandHandler handler) {
    int id = getCommandID(handler);
    if (id < 0 || !lockQueue()) {
        TRACE_ERROR(CORE, "isCommandScheduled - No such command or lock error");
        return -1;
    }
    int active = commandQueue.slots[id].Active != 0 ? 1 : 0;
    return unlockQueue() ? active : -1;
}

int getCommandEnd(CommandHandler handler, int32_t* end) {
    int id = getCommandID(handler);
    if (id < 0 || !lockQueue()) {
        TRACE_ERROR(CORE, "getCommandEnd - No such command or lock error");
        return -1;
    }
    const CommandSlot& slot = commandQueue.slots[id];
    int rc = slot.Active != 0 ? 0 : 1;
    if (rc == 0 && end != nullptr)
        *end = slot.End;
    return unlockQueue() ? rc : -1;
}

int executeSerializedCommand(int32_t task, CommandHandler handler, void* data) {
    if (handler == nullptr)
        return -1;
    if (acquire_task_permissions(task, SERIALIZED_TASK_WAIT) != 0) {
        TRACE_ERROR(CORE, "executeSerializedCommand - Error acquiring lock");
        return -1;
    }
    int result = handler(nullptr, data);
    if (release_task_permissions(task) != 0) {
        TRACE_ERROR(CORE, "executeSerializedCommand - Error releasing lock");
        return -1;
    }
    return result;
}

int getCmdsCacheIdForCommand(int32_t commandId, int32_t* cacheId) {
    if (commandId < 0 || commandId >= AGENT_COMMAND_COUNT)
        return 0;
    if (commandId == CMD_RESET_CACHE)
        return 4;
    if (cacheId != nullptr)
        *cacheId = CMDS_CACHE_FIRST_COMMAND_ID + commandId;
    return 1;
}

int updateToCmdsCache(const CommandQueueBlock* block) {
    if (block == nullptr)
        return 0;
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, block->Status);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_ON, block->On);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN, block->Conn);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONNP,
                                static_cast<int64_t>(block->ConnP * CONNP_SCALE));
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_UPDATE, block->Update);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_LAST_UPDATE, block->LastUpdate);
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        int32_t cacheId = 0;
        if (getCmdsCacheIdForCommand(id, &cacheId) != 1)
            continue;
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
        const int32_t fields[] = {slot.Active,        slot.Start,       slot.End,
                                  slot.Period,        slot.LastTry,     slot.LastExec,
                                  slot.CurrentPeriod, slot.HistLastTry, slot.HistLastExec};
        for (int32_t f = CMDS_FIELD_ACTIVE; f <= CMDS_FIELD_COUNT; f++)
            setCmdsCacheCommandIntValue(cacheId, f, fields[f - CMDS_FIELD_ACTIVE]);
    }
    writeAllToCmdsCache();
    return 0;
}

int updateFromCmdsCache(CommandQueueBlock* block) {
    if (block == nullptr)
        return 0;
    if (readAllFromCmdsCache() != CMDS_CACHE_OK)
        TRACE_MID(CORE, "updateFromCmdsCache - keeping the cached values");
    int64_t v = 0;
    int rc = 0;
    getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, &v);
    block->Status = static_cast<int32_t>(v);
    if (v == -1) {
        block->Status = CMD_STATUS_NEW;
        rc = 6;
    }
    getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_ON, &v);
    block->On = clampAgentTime(v);
    getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN, &v);
    block->Conn = clampAgentTime(v);
    getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONNP, &v);
    block->ConnP = static_cast<long double>(v) / CONNP_SCALE;
    getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_UPDATE, &v);
    block->Update = clampAgentTime(v);
    getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_LAST_UPDATE, &v);
    block->LastUpdate = clampAgentTime(v);
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        CommandSlot& slot = block->slots[id];
        slot.ID = id;
        int32_t cacheId = 0;
        if (getCmdsCacheIdForCommand(id, &cacheId) != 1)
            continue;
        int32_t* fields[] = {&slot.Active,        &slot.Start,       &slot.End,
                             &slot.Period,        &slot.LastTry,     &slot.LastExec,
                             &slot.CurrentPeriod, &slot.HistLastTry, &slot.HistLastExec};
        for (int32_t f = CMDS_FIELD_ACTIVE; f <= CMDS_FIELD_COUNT; f++) {
            getCmdsCacheCommandIntValue(cacheId, f, &v);
            *fields[f - CMDS_FIELD_ACTIVE] = clampAgentTime(v);
        }
    }
    return rc;
}

int dumpToCmdsCache() {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "dumpToCmdsCache - Error getting lock");
        return -1;
    }
    CommandQueueBlock copy = commandQueue;
    updateToCmdsCache(&copy);
    unlockQueue();
    return 0;
}

int restoreFromCmdsCache() {
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "restoreFromCmdsCache - Error getting lock");
        return -1;
    }
    int rc = updateFromCmdsCache(&commandQueue);
    unlockQueue();
    return rc;
}

int getActiveCmdsSchedulingInfo(CommandScheduleInfo** rows, int32_t* count) {
    if (rows == nullptr || count == nullptr)
        return -1;
    *rows = nullptr;
    *count = 0;
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "getActiveCmdsSchedulingInfo - Error getting lock");
        return -1;
    }
    // The rules may change a slot (calendar periods): work on a copy.
    CommandQueueBlock copy = commandQueue;
    unlockQueue();
    int32_t active = 0;
    for (const CommandSlot& slot : copy.slots)
        if (slot.Active != 0)
            active++;
    if (active == 0)
        return 0;
    CommandScheduleInfo* out = new (std::nothrow) CommandScheduleInfo[active];
    if (out == nullptr) {
        TRACE_ERROR(CORE, "getActiveCmdsSchedulingInfo - no memory");
        return -1;
    }
    int32_t now = schedulerNow();
    int32_t n = 0;
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        CommandSlot& slot = copy.slots[id];
        if (slot.Active == 0)
            continue;
        slot.ID = id;
        int32_t period = slot.CurrentPeriod != 0 ? slot.CurrentPeriod : slot.Period;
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
    return 0;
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
        int64_t v = 0;
        if (getAgentCacheIntValue(valueId, &v) == 0)
            rows[i].period = static_cast<int32_t>(v);
        else
            TRACE_ERROR(CORE, "Could not read period value from cache.");
        if (getAgentCacheIntValue(typeId, &v) == 0)
            rows[i].unit = static_cast<int32_t>(v);
        else
            TRACE_ERROR(CORE, "Could not read period unit from cache.");
    }
}
