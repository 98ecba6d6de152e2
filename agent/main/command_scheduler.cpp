// The command scheduler: the command table, the queue block and the commands thread's passes,
// with the booking of results, the schedule rules, the connection check and the self-repair
// of a queue that lost a mandatory command.
#include "agent/main/command_scheduler.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/mutex.h"
#include "agent/common/utility/schedule_time.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/main/cert_polling.h"
#include "agent/main/plugin_command.h"
#include "agent/main/reset_cache_command.h"
#include "agent/main/scan_commands.h"
#include "agent/main/self_update.h"
#include "agent/main/server_parameters.h"
#include "agent/main/task_permissions.h"
#include "agent/main/upload_command.h"
#include "agent/net/comm_manager.h"

// clang-format off
const AgentCommandDef defCommands[AGENT_COMMAND_COUNT] = {
    // id  log name                                    handler                               rule             net run auto start period  task               try
    {0,  "Check Connection Status (ping preferred)", brelAgentCheckConnCommand,             defSchedule,     0,  3,  1,   1,    360,    TASK_NONE,         1},
    {1,  "Plug In",                                  brelAgentGetNodeCommand,               defSchedule,     1,  3,  1,   60,   180,    TASK_PLUGIN,       0},
    {2,  "Certificate Polling",                      brelCertificatePollingCommand,         defSchedule,     0,  3,  1,   -1,   3600,   TASK_NONE,         1},
    {3,  "Download Parameters",                      brelAgentDownloadParametersCommand,    contSchedule,    1,  2,  2,   60,   600,    TASK_PARAMETERS,   0},
    {4,  "Inventory Scan",                           brelScanInventoryCommand,              invScanSchedule, 0,  3,  0,   -1,   0,      TASK_SW_SCAN,      0},
    {5,  "System Configuration Update",              brelSystemConfigurationUpdateCommand,  defSchedule,     0,  2,  2,   1800, 1800,   TASK_HW_SCAN,      1},
    {6,  "Inventory HW Scan",                        brelSystemFullHWScanCommand,           invScanSchedule, 0,  3,  0,   -1,   0,      TASK_FULL_HW_SCAN, 0},
    {7,  "Upload Data",                              brelAgentUploadDataCommand,            contSchedule,    1,  3,  1,   -1,   50400,  TASK_UPLOAD,       0},
    {8,  "Reset Cache",                              brelAgentResetCacheCommand,            defSchedule,     0,  3,  0,   -1,   0,      TASK_RESET_CACHE,  0},
    {9,  "Use Snapshot Mode",                        brelSystemUseSnapshotCommand,          defSchedule,     0,  3,  0,   0,    300,    TASK_USE_SNAPSHOT, 0},
    {10, "Use Report Mode",                          brelSystemUseReportCommand,            defSchedule,     0,  3,  0,   0,    86400,  TASK_USE_REPORT,   0},
    {11, "Check For New Agent (SelfUpdate)",         brelAgentCheckForNewAgentCommand,      defSchedule,     1,  2,  0,   -1,   21600,  TASK_NONE,         0},
};
// clang-format on

CommandQueueBlock commandQueue;
std::atomic<BrelThread*> cmd_thread{nullptr};
std::atomic<int32_t> startup{0};

namespace {

// Connection probability window (one day) and the pause before a queue rebuild, in seconds.
constexpr int32_t CONNP_WINDOW = 86400;
constexpr int32_t RESET_PAUSE = 10;
// Longest wait for the queue lock at clean-up, while the thread object's mutex is held.
constexpr int32_t CLEAN_LOCK_WAIT = 5;
// Ping service of the communication manager.
constexpr int32_t SERVICE_PING = 1;

int32_t systemClock() {
    return static_cast<int32_t>(time(nullptr));
}

void defaultPause(int32_t seconds) {
    BrelThread* thread = cmd_thread.load();
    if (thread != nullptr && isItMe(thread->osThread) == 1)
        sleepBrelThread(thread, seconds);
    else
        sleep(static_cast<unsigned>(seconds));
}

std::atomic<SchedulerClock> clockHook{systemClock};
std::atomic<SchedulerPause> pauseHook{defaultPause};

std::atomic<CommandHandler> handlerOverride[AGENT_COMMAND_COUNT];

// Run masks changed by setCmdStatusMask (-1: the table's); guarded by the queue lock.
int32_t runMaskOverride[AGENT_COMMAND_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

bool lockQueue(int32_t seconds = CMD_QUEUE_LOCK_WAIT) {
    return lockMutexTimeout(commandQueueLock(), seconds) == 0;
}

bool unlockQueue() {
    return unlockTOMutex(commandQueueLock()) == 0;
}

int32_t agentState() {
    int64_t state = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state) != 0)
        return -1;
    return static_cast<int32_t>(state);
}

// The agent state no longer matches the queue status.
bool statusMismatch(int32_t state, int32_t status) {
    return (state == 0 && status == CMD_STATUS_NORMAL) ||
           (state == 1 && status == CMD_STATUS_PLUGIN);
}

bool isStopResult(int result) {
    return result == 5 || result == 8 || result == 11 || result >= 13 || result < 0;
}

// Books a handler's result into the slot; returns 11 for a stop result, else 0.
int bookResult(CommandSlot* slot, const AgentCommandDef& def, int result, int32_t now) {
    CommandQueueBlock& q = commandQueue;
    if (result == 1 || result == 2 || result == 4) {
        slot->LastExec = slot->HistLastExec = now;
        slot->LastTry = slot->HistLastTry = 0;
        slot->CurrentPeriod = 0;
        if (def.network != 0)
            q.Conn = 1;
        if (result == 2 || (slot->End != 0 && slot->End < schedulerNow()))
            slot->Active = 0;
        return 0;
    }
    if (isStopResult(result)) {
        slot->Active = 0;
        return 11;
    }
    slot->LastTry = slot->HistLastTry = now;
    if (result == 3 && def.network != 0) {
        q.Conn = 0;
        int32_t p = slot->CurrentPeriod != 0 ? slot->CurrentPeriod : slot->Period;
        if (p != 0) {
            int32_t v = updatePeriod(p, q.ConnP);
            if (v >= CMD_RETRY_PERIOD)
                slot->CurrentPeriod = v;
        }
        if (slot->Period != 0 && slot->Period < slot->CurrentPeriod)
            slot->CurrentPeriod = slot->Period;
    }
    return 0;
}

// schedExecCommand; `*held` tells whether the queue lock is held on return.
int execSlot(CommandSlot* slot, int32_t* wait, bool* held) {
    CommandQueueBlock& q = commandQueue;
    *held = true;
    *wait = -1;
    int32_t id = slot->ID;
    if (id < 0 || id >= AGENT_COMMAND_COUNT)
        return 0;
    const AgentCommandDef& def = defCommands[id];
    int32_t now = q.Update;
    int32_t prev = q.LastUpdate;
    int32_t d = now - prev;
    bool run = false;
    int rc = 0;
    if (id == CMD_CHECK_FOR_NEW_AGENT && slot->End != 0 && slot->End < schedulerNow()) {
        slot->Active = 0;
        slot->End = 0;
    } else {
        int32_t c = def.rule(slot, prev);
        if (c > 0 && c < d && q.On == 0) {
            // Due while the agent was down: run c seconds after now, as after the last pass.
            int32_t p = slot->CurrentPeriod != 0 ? slot->CurrentPeriod : slot->Period;
            if (p == 0)
                p = CMD_RETRY_PERIOD;
            slot->LastTry = now - p + c;
        } else if (c > 0) {
            run = c < d + 2;
        } else if (slot->LastExec != 0) {
            if (c < 0)
                slot->Active = 0;
            else
                slot->LastTry = prev;
        } else {
            run = true;
        }
    }
    if (run) {
        CommandDescriptor descriptor{def.handler, slot->Start, slot->End, slot->Period};
        int result;
        if (def.network != 0 && q.Conn == 0) {
            result = 3; // no connection: booked without a call, the lock stays held
        } else {
            if (!unlockQueue())
                return -1;
            *held = false;
            if (acquire_lock(def.taskId, def.tryLockOnly) != 0) {
                TRACE_ERROR(CORE, "schedExecCommand - the lock on the task cannot be "
                                  "acquired...exiting from command execution ");
                result = 10;
            } else {
                TRACE_MID(CORE, "schedExecCommand - executing %s", def.logName);
                CommandHandler handler = handlerOverride[id].load();
                result = (handler != nullptr ? handler : def.handler)(&descriptor, slot->data);
                if (release_lock(def.taskId) != 0)
                    return -1;
            }
            restoreCMDstatus(def.handler);
            if (!lockQueue())
                return -1;
            *held = true;
        }
        rc = bookResult(slot, def, result, now);
    }
    int32_t w = def.rule(slot, now);
    if (slot->Active == 0 || (w < 0 && slot->LastExec != 0)) {
        slot->Active = 0;
        w = -1;
    }
    *wait = w;
    return rc;
}

// Loads or builds the queue; the caller holds the queue lock. `*ping` is set when a Normal
// queue was loaded and the connection check must run before the agent state is set.
int initCommandsLocked(bool* ping) {
    CommandQueueBlock& q = commandQueue;
    *ping = false;
    int rc = updateFromCmdsCache(&q);
    if (rc == 6) {
        q.Status = CMD_STATUS_NEW;
        initCmdCache(&q);
        // A daily calendar for both inventory scans, starting at once.
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
        setAgentCacheIntValue(AGENT_CACHE_SW_INVENTORY_START, -1);
        setAgentCacheIntValue(AGENT_CACHE_SW_INVENTORY_TYPE, 1);
        setAgentCacheIntValue(AGENT_CACHE_SW_INVENTORY_VALUE, 1);
        setAgentCacheIntValue(AGENT_CACHE_HW_INVENTORY_START, -1);
        setAgentCacheIntValue(AGENT_CACHE_HW_INVENTORY_TYPE, 1);
        setAgentCacheIntValue(AGENT_CACHE_HW_INVENTORY_VALUE, 1);
        writeAllToAgentCache();
        updateToCmdsCache(&q);
    } else if (rc == 0) {
        q.On = 0;
    } else {
        return -1;
    }
    if (q.Status == CMD_STATUS_PLUGIN) {
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    } else if (q.Status == CMD_STATUS_NORMAL) {
        *ping = true;
    } else {
        TRACE_ERROR(CORE, "Invalid Commands Status");
        return -1;
    }
    updateToCmdsCache(&q);
    return 0;
}

const char* pingText(int result) {
    switch (result) {
    case 0:
    case 8:
        return "Ping succeed, Network connection is now UP";
    case 16:
        return "Ping not performed - it is not needed, no further action to be done";
    case 1:
        return "Ping failed because of connection problem. Network connection is still assumed "
               "DOWN";
    default:
        return "Ping failed because of other problems than connection. Network connection is "
               "still assumed DOWN";
    }
}

} // namespace

TOMutex* commandQueueLock() {
    static TOMutex* lock = createTOMutex();
    return lock;
}

void setSchedulerClock(SchedulerClock now) {
    clockHook = now != nullptr ? now : systemClock;
}

void setSchedulerPause(SchedulerPause pause) {
    pauseHook = pause != nullptr ? pause : defaultPause;
}

int32_t schedulerNow() {
    return clockHook.load()();
}

void setSchedulerHandlerOverride(int32_t id, CommandHandler handler) {
    if (id >= 0 && id < AGENT_COMMAND_COUNT)
        handlerOverride[id] = handler;
}

int getCommandID(CommandHandler handler) {
    if (handler == nullptr)
        return -1;
    for (const AgentCommandDef& def : defCommands)
        if (def.handler == handler)
            return def.id;
    return -1;
}

void setCmdStatusMask(CommandHandler handler, int32_t mask) {
    if (!lockQueue())
        return;
    for (const AgentCommandDef& def : defCommands)
        if (def.handler == handler)
            runMaskOverride[def.id] = mask;
    unlockQueue();
}

int32_t getCmdStatusMask(int32_t id) {
    if (id < 0 || id >= AGENT_COMMAND_COUNT)
        return 0;
    return runMaskOverride[id] >= 0 ? runMaskOverride[id] : defCommands[id].runMask;
}

int32_t defSchedule(CommandSlot* slot, int32_t t) {
    int32_t p = slot->Period;
    if (slot->CurrentPeriod != 0) {
        if (slot->CurrentPeriod > slot->Period)
            slot->CurrentPeriod = slot->Period;
        if (slot->CurrentPeriod != 0)
            p = slot->CurrentPeriod;
    }
    ScheduleEvent event;
    if (slot->LastTry != 0) {
        if (p == 0)
            p = CMD_RETRY_PERIOD;
        event = {slot->LastTry + p, 0, p};
    } else if (slot->LastExec != 0) {
        if (p == 0)
            return -1;
        event = {slot->LastExec + p, slot->End, p};
    } else {
        event = {slot->Start, slot->End, p};
    }
    return giveSecondsToEventAtTime(&event, t);
}

int32_t contSchedule(CommandSlot* slot, int32_t t) {
    int32_t delay = 0;
    memcpy(&delay, slot->data, sizeof delay);
    if (delay == 0)
        return defSchedule(slot, t);
    int32_t base = slot->LastTry != 0 ? slot->LastTry : slot->LastExec;
    int32_t next = base + delay - t;
    return next > 0 ? next : 0;
}

int32_t invScanSchedule(CommandSlot* slot, int32_t t) {
    DateRule rule{DATE_RULE_ONCE, 0};
    int32_t typeId = 0, valueId = 0;
    if (slot->ID == CMD_INVENTORY_SCAN) {
        typeId = AGENT_CACHE_SW_INVENTORY_TYPE;
        valueId = AGENT_CACHE_SW_INVENTORY_VALUE;
    } else if (slot->ID == CMD_INVENTORY_HW_SCAN) {
        typeId = AGENT_CACHE_HW_INVENTORY_TYPE;
        valueId = AGENT_CACHE_HW_INVENTORY_VALUE;
    }
    if (typeId != 0) {
        int64_t type = 0, value = 0;
        if (getAgentCacheIntValue(typeId, &type) != 0) {
            TRACE_ERROR(CORE, slot->ID == CMD_INVENTORY_SCAN
                                  ? "invScanSchedule - get SW_INVENTORY_TYPE_ID error."
                                  : "invScanSchedule - get HW_INVENTORY_TYPE_ID error.");
            return -1;
        }
        if (getAgentCacheIntValue(valueId, &value) != 0) {
            TRACE_ERROR(CORE, slot->ID == CMD_INVENTORY_SCAN
                                  ? "invScanSchedule - get SW_INVENTORY_VALUE_ID error."
                                  : "invScanSchedule - get HW_INVENTORY_VALUE_ID error.");
            return -1;
        }
        rule = {static_cast<int32_t>(type), static_cast<int32_t>(value)};
    }
    ScheduleEvent event{slot->Start, slot->End, slot->Period};
    int32_t seconds;
    if (slot->LastExec == t || slot->LastTry == t) {
        // Just ran or failed in this pass: look past this run.
        seconds = giveSecondsToDateEventAtTime(&event, &rule, t + 1);
        if (seconds >= 0)
            seconds += 1;
    } else {
        seconds = giveSecondsToDateEventAtTime(&event, &rule, t);
    }
    slot->Period = event.period;
    return seconds;
}

int acquire_lock(int32_t task, int32_t tryLockOnly) {
    if (task == TASK_NONE)
        return 0;
    if (tryLockOnly != 0)
        return try_acquire_task_permissions(task) == 0 ? 0 : 1;
    return acquire_task_permissions(task, CMD_TASK_WAIT) == 0 ? 0 : 1;
}

int release_lock(int32_t task) {
    if (task == TASK_NONE)
        return 0;
    return release_task_permissions(task) == 0 ? 0 : 1;
}

void initCmdCache(CommandQueueBlock* block) {
    if (block->Status == CMD_STATUS_NEW) {
        memset(static_cast<void*>(block), 0, sizeof *block);
        block->ConnP = 1.0L;
        block->Update = block->LastUpdate = schedulerNow();
        block->On = 1;
        block->Conn = 1;
        block->Status = CMD_STATUS_PLUGIN;
    }
    for (const AgentCommandDef& def : defCommands) {
        CommandSlot& slot = block->slots[def.id];
        if ((def.autoMask & block->Status) != 0) {
            memset(static_cast<void*>(&slot), 0, sizeof slot);
            slot.Active = 1;
            slot.Start = block->LastUpdate + def.startOffset;
            slot.End = 0;
            slot.Period = def.defaultPeriod;
        }
        slot.ID = def.id;
    }
}

int schedExecCommand(CommandSlot* slot, int32_t* wait) {
    bool held = true;
    int32_t w = -1;
    int rc = execSlot(slot, &w, &held);
    if (wait != nullptr)
        *wait = w;
    return rc;
}

int isThereCriticalSchedulerProblem() {
    const CommandQueueBlock& q = commandQueue;
    if (q.slots[CMD_CHECK_CONNECTION].Active == 0)
        return 1;
    if (q.Status == CMD_STATUS_NORMAL && (q.slots[CMD_DOWNLOAD_PARAMETERS].Active == 0 ||
                                          q.slots[CMD_SYSTEM_CONFIGURATION_UPDATE].Active == 0 ||
                                          q.slots[CMD_UPLOAD_DATA].Active == 0))
        return 1;
    return 0;
}

int scheduleCommands(int32_t* wait) {
    CommandQueueBlock& q = commandQueue;
    if (!lockQueue()) {
        setAgentErrors(ERR_SCHEDULER_ERROR);
        if (wait != nullptr)
            *wait = CMD_IDLE_WAIT;
        return -1;
    }
    q.Update = schedulerNow();
    int32_t elapsed = q.Update - q.LastUpdate;
    if (elapsed < 0) {
        // The clock was set back: move every stored time by the same amount.
        q.LastUpdate = q.Update;
        for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
            CommandSlot& s = q.slots[id];
            if (s.Start > 0)
                s.Start += elapsed;
            if (s.End > 0)
                s.End += elapsed;
            if (s.LastExec > 0) {
                s.LastExec += elapsed;
                s.HistLastExec = s.LastExec;
            }
            if (s.LastTry > 0) {
                s.LastTry += elapsed;
                s.HistLastTry = s.LastTry;
            }
        }
        elapsed = 0;
    }
    if (q.On == 1)
        q.ConnP = updateProbability(q.ConnP, CONNP_WINDOW, elapsed, q.Conn);
    int32_t state = agentState();
    if (state == 0 && q.Status == CMD_STATUS_NORMAL) {
        q.Status = CMD_STATUS_PLUGIN;
        initCmdCache(&q);
    } else if (state == 1 && q.Status == CMD_STATUS_PLUGIN) {
        q.Status = CMD_STATUS_NORMAL;
        initCmdCache(&q);
    }
    int32_t w = -1;
    int rc = 0;
    bool error = false;
    bool held = true;
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        CommandSlot* slot = &q.slots[id];
        if ((getCmdStatusMask(id) & q.Status) == 0 || slot->Active == 0)
            continue;
        int32_t cw = -1;
        int r = execSlot(slot, &cw, &held);
        if (r == 11) {
            rc = 4;
            break;
        }
        if (r == -1) {
            TRACE_ERROR(CORE, "scheduleCommands - lock error, the commands thread must be "
                              "stopped");
            error = true;
            break;
        }
        if (cw >= 0 && (w < 0 || cw < w))
            w = cw;
        if (statusMismatch(agentState(), q.Status)) {
            w = 0;
            break;
        }
    }
    if (!held)
        held = lockQueue();
    int critical = 0;
    if (held) {
        q.On = 1;
        q.LastUpdate = q.Update;
        updateToCmdsCache(&q);
        critical = isThereCriticalSchedulerProblem();
        if (!unlockQueue())
            error = true;
    }
    if (critical != 0) {
        TRACE_ERROR(CORE, "Error - found critical commands not being scheduled! Resetting agent "
                          "command file.");
        pauseHook.load()(RESET_PAUSE);
        executeResetCmdsCommand();
    }
    if (error || !held) {
        if (w < 0)
            w = CMD_IDLE_WAIT;
        setAgentErrors(ERR_SCHEDULER_ERROR);
        if (wait != nullptr)
            *wait = w;
        return -1;
    }
    if (w >= 0) {
        w -= schedulerNow() - q.Update;
        if (w < CMD_MIN_WAIT)
            w = CMD_MIN_WAIT;
    } else {
        w = CMD_IDLE_WAIT;
    }
    if (rc == 4) {
        // The commands thread ends: keep the error visible to the server.
        setAgentErrors(ERR_SCHEDULER_ERROR);
        TRACE_ERROR(CORE, "scheduleCommands - a command asked to stop, no more commands will "
                          "be scheduled");
    } else {
        unsetAgentErrors(ERR_SCHEDULER_ERROR);
    }
    if (wait != nullptr)
        *wait = w;
    return rc;
}

int executeResetCmdsCommand() {
    char path[AGENT_PATH_SIZE];
    agentPathCopy(path, sizeof path, cacheDir, "/cmds.properties");
    if (cacheDir[0] == '\0' || access(path, F_OK) != 0)
        return 1;
    if (!lockQueue()) {
        TRACE_ERROR(CORE, "ERROR - Init cmds.properties cache");
        return 0;
    }
    int rc = 1;
    unlink(path);
    clearCliBackUp();
    brelAgentInitPolling();
    bool ping = false;
    if (initCmdsCache() != 0) {
        TRACE_ERROR(CORE, "ERROR - Creating cmds.properties cache");
        rc = 0;
    } else if (initCommandsLocked(&ping) != 0) {
        TRACE_ERROR(CORE, "ERROR - Init cmds.properties cache");
        rc = 0;
    }
    unlockQueue();
    return rc;
}

int brelAgentInitCommands() {
    brelAgentInitPolling();
    if (commandQueueLock() == nullptr || !lockQueue())
        return 1;
    bool ping = false;
    int rc = initCommandsLocked(&ping);
    unlockQueue();
    if (rc != 0 || !ping)
        return rc;
    // A Normal queue: ping the server once now, then count the agent as plugged in.
    startup = 1;
    brelAgentCheckConnCommand(nullptr, nullptr);
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    if (!lockQueue())
        return -1;
    updateToCmdsCache(&commandQueue);
    unlockQueue();
    return 0;
}

void* brelAgentCommandsFunction(void*) {
    srand(static_cast<unsigned>(time(nullptr)));
    BrelThread* self = cmd_thread.load();
    for (;;) {
        int32_t wait = CMD_IDLE_WAIT;
        if (scheduleCommands(&wait) == 4) {
            TRACE_MIN(CORE, "Schedule thread stop was requested -> commands thread will be "
                            "stopped");
            break;
        }
        int slept = sleepBrelThread(self, wait);
        if (slept != 1)
            continue;
        int32_t status = BREL_THREAD_RUN;
        getBrelThreadStatus(self, &status);
        if (status == BREL_THREAD_STOP)
            break;
        if (status == BREL_THREAD_UPDATE)
            setBrelThreadStatus(self, BREL_THREAD_RUN);
        else
            TRACE_MID(CORE, "brelAgentCommandsFunction - woken in status %d", status);
    }
    return nullptr;
}

int brelAgentCleanCommands() {
    // Bounded: the thread object's mutex is held here, and a queue change wakes the thread
    // under the queue lock.
    if (!lockQueue(CLEAN_LOCK_WAIT)) {
        TRACE_ERROR(CORE, "brelAgentCleanCommands - Error getting lock, queue not saved");
        return 0;
    }
    updateToCmdsCache(&commandQueue);
    unlockQueue();
    return 0;
}

int brelAgentCheckConnCommand(CommandDescriptor*, void*) {
    int32_t conn = 1;
    if (lockQueue()) {
        conn = commandQueue.Conn;
        unlockQueue();
    }
    int32_t wasStartup = startup.exchange(0);
    int32_t needed = conn == 0 || wasStartup != 0 ? 1 : 0;
    int64_t timeout = 30;
    getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout);
    int result =
        ctrlCommService(nullptr, SERVICE_PING, &needed, nullptr, static_cast<int16_t>(timeout));
    int32_t up = result == 0 || result == 8 || result == 16 ? 1 : 0;
    TRACE_MIN(NETWORK, "%s", pingText(result));
    if (lockQueue()) {
        commandQueue.Conn = up;
        unlockQueue();
    }
    return 1;
}

void setConnectionUp() {
    if (lockMutexTimeout(commandQueueLock(), 2) != 0)
        return;
    if (commandQueue.Conn == 0) {
        commandQueue.Conn = 1;
        TRACE_MIN(NETWORK, "Network connection is now UP");
    }
    unlockQueue();
}
