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
// Atomic because any thread that changes the queue reads it to wake the commands thread; null
// means there is nobody to wake.
std::atomic<BrelThread*> cmd_thread{nullptr};
// Set to 1 by brelAgentInitCommands and taken back to 0 by the next connection check, which it
// forces to ping even though the connection counts as up.
std::atomic<int32_t> startup{0};

namespace {

// Connection probability window (one day) and the pause before a queue rebuild, in seconds.
constexpr int32_t CONNP_WINDOW = 86400;
// The pause is spent without the queue lock, so other threads can still reach the queue before it
// is rebuilt.
constexpr int32_t RESET_PAUSE = 10;
// Longest wait for the queue lock at clean-up, while the thread object's mutex is held.
constexpr int32_t CLEAN_LOCK_WAIT = 5;
// Longest wait for the queue lock when a command marks the connection up.
constexpr int32_t CONN_UP_LOCK_WAIT = 2;
// Ping service of the communication manager, and its time limit when the state cache cannot
// give one, in seconds.
constexpr int32_t SERVICE_PING = 1;
constexpr int64_t DEFAULT_SERVICE_TIMEOUT = 30;

int32_t systemClock() {
    return saturateAgentTime(time(nullptr));
}

// On the commands thread the pause goes through the thread object, so a status change can cut it
// short. Any other caller must not sleep on that object and uses the plain system call.
void defaultPause(int32_t seconds) {
    BrelThread* thread = cmd_thread.load();
    if (thread != nullptr && isItMe(thread->osThread) == THREAD_IS_ME)
        sleepBrelThread(thread, seconds);
    else
        sleep(static_cast<unsigned>(seconds));
}

// Both hooks always hold a function: their setters replace null with the default, so the callers
// need no null test.
std::atomic<SchedulerClock> clockHook{systemClock};
std::atomic<SchedulerPause> pauseHook{defaultPause};

// Static storage starts as null, and a null entry means the handler of the command table is used.
std::atomic<CommandHandler> handlerOverride[AGENT_COMMAND_COUNT];

// Run masks changed by setCmdStatusMask (-1: the table's); guarded by the queue lock.
int32_t runMaskOverride[AGENT_COMMAND_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// A state that cannot be read gives -1. Only 0 and 1 cause a change of the queue status, so a
// failed read leaves the queue as it is.
int32_t agentState() {
    int64_t state = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state) != AGENT_CACHE_OK)
        return -1;
    return static_cast<int32_t>(state);
}

// The agent state no longer matches the queue status.
bool statusMismatch(int32_t state, int32_t status) {
    return (state == 0 && status == CMD_STATUS_NORMAL) ||
           (state == 1 && status == CMD_STATUS_PLUGIN);
}

// How a handler's result is booked.
enum ResultBooking : int32_t { BOOK_SUCCESS, BOOK_SUCCESS_REMOVE, BOOK_RETRY, BOOK_STOP };

// The booking of results 0..12; every other value is a stop.
constexpr ResultBooking resultBookings[CMD_RESULT_FIRST_STOP] = {
    BOOK_RETRY,          // CMD_RESULT_FAILED
    BOOK_SUCCESS,        // CMD_RESULT_OK
    BOOK_SUCCESS_REMOVE, // CMD_RESULT_DONE
    BOOK_RETRY,          // CMD_RESULT_NO_CONNECTION
    BOOK_SUCCESS,        // CMD_RESULT_NOTHING_TO_DO
    BOOK_STOP,           // CMD_RESULT_STOP
    BOOK_RETRY,          // CMD_RESULT_INVALID_CATALOG
    BOOK_RETRY,          // CMD_RESULT_TIME_NOT_IN_SYNC
    BOOK_STOP,           // CMD_RESULT_ABORT
    BOOK_RETRY,          // CMD_RESULT_RETRY
    BOOK_RETRY,          // CMD_RESULT_NO_TASK_PERMISSION
    BOOK_STOP,           // CMD_RESULT_STOP_THREAD
    BOOK_RETRY,          // CMD_RESULT_REFUSED
};

// The range test must come before the lookup, because handlers may return values outside the
// table: -1 and 13 both end as BOOK_STOP.
ResultBooking bookingOf(CommandResult result) {
    return result >= 0 && result < CMD_RESULT_FIRST_STOP ? resultBookings[result] : BOOK_STOP;
}

// Books a handler's result into the slot.
SlotRunResult bookResult(CommandSlot* slot, const AgentCommandDef& def, CommandResult result,
                         int32_t now) {
    // The time passed in is that of the pass, taken before the handler ran, so periods are counted
    // from the start of the pass and do not drift by the handler's running time. The caller holds
    // the queue lock.
    CommandQueueBlock& q = commandQueue;
    ResultBooking booking = bookingOf(result);
    if (booking == BOOK_SUCCESS || booking == BOOK_SUCCESS_REMOVE) {
        slot->LastExec = slot->HistLastExec = now;
        slot->LastTry = slot->HistLastTry = 0;
        slot->CurrentPeriod = 0;
        // A successful network command shows that the server can be reached, so later network
        // commands in the same pass are no longer held back.
        if (def.network != 0)
            q.Conn = 1;
        // The end is compared with the present time and not with the time of the pass, because the
        // handler may have run past it. An End of 0 means no end.
        if (booking == BOOK_SUCCESS_REMOVE || (slot->End != 0 && slot->End < schedulerNow()))
            slot->Active = 0;
        return SLOT_RUN_OK;
    }
    if (booking == BOOK_STOP) {
        slot->Active = 0;
        return SLOT_RUN_STOP_THREAD;
    }
    // From here on defSchedule counts from LastTry, so the next attempt comes one period after
    // this pass instead of one period after the last success.
    slot->LastTry = slot->HistLastTry = now;
    // Only a network command may declare the connection down. The same result from a local command
    // is an ordinary retry.
    if (result == CMD_RESULT_NO_CONNECTION && def.network != 0) {
        q.Conn = 0;
        int32_t p = slot->CurrentPeriod != 0 ? slot->CurrentPeriod : slot->Period;
        // Period 0 without a CurrentPeriod gives nothing to adapt; defSchedule then retries after
        // CMD_RETRY_PERIOD. Otherwise the new value is taken only if it is at least
        // CMD_RETRY_PERIOD, and the regular period caps it: with Period 600, an accepted 900 is
        // reduced to 600, so losing the connection never makes a periodic command slower than its
        // schedule.
        if (p != 0) {
            int32_t v = updatePeriod(p, q.ConnP);
            if (v >= CMD_RETRY_PERIOD)
                slot->CurrentPeriod = v;
        }
        if (slot->Period != 0 && slot->Period < slot->CurrentPeriod)
            slot->CurrentPeriod = slot->Period;
    }
    return SLOT_RUN_OK;
}

// schedExecCommand under the queue lock held by `queue`; the lock is released while the
// handler runs, and `queue` tells whether it is held on return.
SlotRunResult execSlot(CommandSlot* slot, int32_t* wait, AgentLockGuard& queue) {
    CommandQueueBlock& q = commandQueue;
    *wait = -1;
    int32_t id = slot->ID;
    if (id < 0 || id >= AGENT_COMMAND_COUNT)
        return SLOT_RUN_OK;
    const AgentCommandDef& def = defCommands[id];
    int32_t now = q.Update;
    int32_t prev = q.LastUpdate;
    // The rule is asked from the time of the previous pass, and d is the length of the interval
    // since then. That way a run that fell due between two passes is found however late this pass
    // starts. The subtraction is done in 64 bits to avoid overflow.
    int64_t d = static_cast<int64_t>(now) - prev;
    bool run = false;
    SlotRunResult rc = SLOT_RUN_OK;
    // An agent check whose end has passed is removed without a run, and its End is cleared with
    // it.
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
            // With the last pass at 1000, now 5000, a period of 600 and c 300, LastTry becomes
            // 4700; adding the period gives 5300, again 300 seconds ahead. Commands that fell due
            // during the downtime thus keep their spacing instead of all starting in the first
            // pass.
            slot->LastTry = saturateAgentTime(static_cast<int64_t>(now) - p + c);
        } else if (c > 0) {
            // The margin also takes in a run due one second after this pass. With the last pass at
            // 1000 and now 1060, d is 60: a command due at 1061 has c 61 and runs, one due at 1062
            // waits.
            run = c < d + 2;
        } else if (slot->LastExec != 0) {
            // For a command that has succeeded before, a negative answer means no run is left and
            // it leaves the queue. An answer of 0 points at the moment of the previous pass, so
            // that moment becomes the base for the next run and nothing is started now.
            if (c < 0)
                slot->Active = 0;
            else
                slot->LastTry = prev;
        } else {
            // No success is booked yet, so the command runs now even though the rule gives no time
            // ahead.
            run = true;
        }
    }
    if (run) {
        // The schedule is copied while the lock is still held, because other threads may change
        // the slot during the run.
        CommandDescriptor descriptor{def.handler, slot->Start, slot->End, slot->Period};
        CommandResult result;
        if (def.network != 0 && q.Conn == 0) {
            // No connection: booked without a call, the lock stays held.
            result = CMD_RESULT_NO_CONNECTION;
        } else {
            // The lock must be free during the run: handlers such as brelAgentCheckConnCommand
            // take it themselves, and a long run would otherwise block every thread that wants to
            // queue something.
            if (!unlockQueue(queue, "schedExecCommand"))
                return SLOT_RUN_LOCK_ERROR;
            // A refused permission is not an error of the pass. It is booked as a retry, so the
            // command comes back later and the other commands go on.
            if (acquire_lock(def.taskId, def.tryLockOnly) != RUN_PERMISSION_OK) {
                TRACE_ERROR(CORE, "schedExecCommand - the lock on the task cannot be "
                                  "acquired...exiting from command execution ");
                result = CMD_RESULT_NO_TASK_PERMISSION;
            } else {
                TRACE_MID(CORE, "schedExecCommand - executing %s", def.logName);
                CommandHandler handler = handlerOverride[id].load();
                result = (handler != nullptr ? handler : def.handler)(&descriptor, slot->data);
                if (release_lock(def.taskId) != RUN_PERMISSION_OK) {
                    TRACE_ERROR(CORE, "schedExecCommand - the lock on the task cannot be "
                                      "released");
                    return SLOT_RUN_LOCK_ERROR;
                }
            }
            // Failures of the give-back are traced there; the result is booked either way.
            restoreCMDstatus(def.handler);
            // The lock is taken back only after restoreCMDstatus, which needs it for itself, so
            // the result is booked into the slot that already has its regular schedule again. A
            // refused permission also ends a one-off this way, whereas the branch without a
            // connection skips the give-back and leaves the one-off pending.
            if (queue.reacquire() != MUTEX_OK) {
                TRACE_ERROR(CORE, "schedExecCommand - Error getting lock");
                return SLOT_RUN_LOCK_ERROR;
            }
        }
        rc = bookResult(slot, def, result, now);
    }
    // Asked from now this time, after the booking, to learn how long this command can wait. A one
    // shot that succeeded gets -1 and has LastExec set, so it leaves the queue here. A slot
    // without any success stays active even when the rule gives -1.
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
InitCommandsResult initCommandsLocked(bool* ping) {
    CommandQueueBlock& q = commandQueue;
    *ping = false;
    CmdsLoadResult rc = updateFromCmdsCache(&q);
    if (rc == CMDS_LOAD_NEW) {
        // The New status makes initCmdCache clear the whole block and leave it in Plugin status,
        // so a new queue continues in the Plugin branch below.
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
    } else if (rc == CMDS_LOAD_OK) {
        // Marks the time since the last saved pass as downtime until the first pass sets On again.
        // Until then execSlot postpones overdue commands and the connection probability is not
        // updated.
        q.On = 0;
    } else {
        return INIT_COMMANDS_FAILED;
    }
    // In Plugin status the agent state can be set at once. A Normal queue only reports that a ping
    // is wanted, because the ping takes the queue lock that is still held here.
    if (q.Status == CMD_STATUS_PLUGIN) {
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    } else if (q.Status == CMD_STATUS_NORMAL) {
        *ping = true;
    } else {
        TRACE_ERROR(CORE, "Invalid Commands Status");
        return INIT_COMMANDS_FAILED;
    }
    updateToCmdsCache(&q);
    return INIT_COMMANDS_OK;
}

// A server that answers with a time out of sync has still been reached, so it counts as success.
// The cases must agree with the test for an up connection in brelAgentCheckConnCommand.
const char* pingText(CommResult result) {
    switch (result) {
    case COMM_OK:
    case COMM_TIME_NOT_IN_SYNC:
        return "Ping succeed, Network connection is now UP";
    case COMM_PING_NOT_NEEDED:
        return "Ping not performed - it is not needed, no further action to be done";
    case COMM_CONNECTION_ERROR:
        return "Ping failed because of connection problem. Network connection is still assumed "
               "DOWN";
    default:
        return "Ping failed because of other problems than connection. Network connection is "
               "still assumed DOWN";
    }
}

} // namespace

// Created on first use, which the language makes thread-safe for a local static, so the order of
// start-up does not matter. The result can be null; brelAgentInitCommands checks for that before
// it uses the queue.
TOMutex* commandQueueLock() {
    static TOMutex* lock = createTOMutex();
    return lock;
}

// Null puts the system clock back. Every time taken through schedulerNow follows the new clock at
// once, so the stored times are afterwards compared with that clock.
void setSchedulerClock(SchedulerClock now) {
    clockHook = now != nullptr ? now : systemClock;
}

void setSchedulerPause(SchedulerPause pause) {
    pauseHook = pause != nullptr ? pause : defaultPause;
}

int32_t schedulerNow() {
    return clockHook.load()();
}

// Null returns to the table's handler, and ids outside the table are ignored. Only the call in
// execSlot is replaced: getCommandID and the saved schedules still know the command by its table
// handler.
void setSchedulerHandlerOverride(int32_t id, CommandHandler handler) {
    if (id >= 0 && id < AGENT_COMMAND_COUNT)
        handlerOverride[id] = handler;
}

// Gives the id that the queue operations use as an index into slots and into defCommands, so each
// table row must stand at the position of its id. The table is constant, so no lock is needed.
// Null and unknown handlers give -1.
int getCommandID(CommandHandler handler) {
    if (handler == nullptr)
        return -1;
    for (const AgentCommandDef& def : defCommands)
        if (def.handler == handler)
            return def.id;
    return -1;
}

// A negative mask brings back the one from the table, and an unknown handler changes nothing. The
// new mask counts from the next time the pass looks at the command.
void setCmdStatusMask(CommandHandler handler, int32_t mask) {
    AgentLockGuard queue = lockQueue("setCmdStatusMask");
    if (!queue.held())
        return;
    for (const AgentCommandDef& def : defCommands)
        if (def.handler == handler)
            runMaskOverride[def.id] = mask;
}

int32_t getCmdStatusMask(int32_t id) {
    if (id < 0 || id >= AGENT_COMMAND_COUNT)
        return 0;
    // An override of 0 is valid and keeps the command from being selected in any status, which is
    // why -1 and not 0 stands for no override.
    return runMaskOverride[id] >= 0 ? runMaskOverride[id] : defCommands[id].runMask;
}

// Picks the base of the next run in a fixed order: the last failed try, else the last success,
// else Start. With Period 600 and LastExec 1000 the next run is due at 1600; if a try at 1600
// fails, LastTry takes over and the next one is due at 2200.
int32_t defSchedule(CommandSlot* slot, int32_t t) {
    int32_t p = slot->Period;
    if (slot->CurrentPeriod != 0) {
        // The cap is written into the slot, so calling the rule can change it;
        // getActiveCmdsSchedulingInfo therefore works on a copy. For a one shot the cap gives 0,
        // and the period is then chosen further down.
        if (slot->CurrentPeriod > slot->Period)
            slot->CurrentPeriod = slot->Period;
        if (slot->CurrentPeriod != 0)
            p = slot->CurrentPeriod;
    }
    ScheduleEvent event;
    if (slot->LastTry != 0) {
        // A one shot that failed has no period to wait for, so a fixed one is used; with 0 it
        // would never move past the failed try.
        if (p == 0)
            p = CMD_RETRY_PERIOD;
        // The end is given as 0 here, so a retry is not cut off by the command's End.
        event = {saturateAgentTime(static_cast<int64_t>(slot->LastTry) + p), 0, p};
    } else if (slot->LastExec != 0) {
        // A one shot that has succeeded has no further run.
        if (p == 0)
            return -1;
        event = {saturateAgentTime(static_cast<int64_t>(slot->LastExec) + p), slot->End, p};
    } else {
        event = {slot->Start, slot->End, p};
    }
    return giveSecondsToEventAtTime(&event, t);
}

int32_t contSchedule(CommandSlot* slot, int32_t t) {
    int32_t delay = 0;
    // The first bytes of the slot's data hold a delay in seconds. The same bytes are passed to the
    // handler, which can set the delay for its next call this way. The copy avoids reading them
    // through a pointer of another type.
    memcpy(&delay, slot->data, sizeof delay);
    if (delay == 0)
        return defSchedule(slot, t);
    // While a delay is set, Period, Start and End play no part. With a base of 1000 and a delay of
    // 300 the answer is 200 at time 1100 and 0 at 1400: an overdue run is reported as due now and
    // not as a negative number, which would mean no run left.
    int32_t base = slot->LastTry != 0 ? slot->LastTry : slot->LastExec;
    int64_t next = static_cast<int64_t>(base) + delay - t;
    return next > 0 ? saturateAgentTime(next) : 0;
}

int32_t invScanSchedule(CommandSlot* slot, int32_t t) {
    // A slot that is neither of the two inventory scans keeps this rule and does not read the
    // cache.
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
        if (getAgentCacheIntValue(typeId, &type) != AGENT_CACHE_OK) {
            TRACE_ERROR(CORE, slot->ID == CMD_INVENTORY_SCAN
                                  ? "invScanSchedule - get SW_INVENTORY_TYPE_ID error."
                                  : "invScanSchedule - get HW_INVENTORY_TYPE_ID error.");
            // The same answer as for a schedule without a run left, since no date can be worked
            // out without the calendar.
            return -1;
        }
        if (getAgentCacheIntValue(valueId, &value) != AGENT_CACHE_OK) {
            TRACE_ERROR(CORE, slot->ID == CMD_INVENTORY_SCAN
                                  ? "invScanSchedule - get SW_INVENTORY_VALUE_ID error."
                                  : "invScanSchedule - get HW_INVENTORY_VALUE_ID error.");
            return -1;
        }
        rule = {static_cast<int32_t>(type), static_cast<int32_t>(value)};
    }
    ScheduleEvent event{slot->Start, slot->End, slot->Period};
    int32_t seconds;
    // Asking for the same second again would find the run just made and start it once more. With t
    // 5000 and the next date at 91400, the question from 5001 gives 86399, and the added second
    // makes it 86400 from t. A negative answer is left alone so that it still means no run.
    if (slot->LastExec == t || slot->LastTry == t) {
        // Just ran or failed in this pass: look past this run.
        seconds = giveSecondsToDateEventAtTime(&event, &rule, t + 1);
        if (seconds >= 0)
            seconds += 1;
    } else {
        seconds = giveSecondsToDateEventAtTime(&event, &rule, t);
    }
    // The date calculation gets the event by address, and its period is written back to the slot.
    // The rule therefore changes the slot it is asked about, as defSchedule can.
    slot->Period = event.period;
    return seconds;
}

RunPermissionResult acquire_lock(int32_t task, int32_t tryLockOnly) {
    if (task == TASK_NONE)
        return RUN_PERMISSION_OK;
    // With the try flag the command gives up at once if the task is busy. Without it the commands
    // thread may wait up to CMD_TASK_WAIT, and the commands after it wait as well.
    TaskResult r = tryLockOnly != 0 ? try_acquire_task_permissions(task)
                                    : acquire_task_permissions(task, CMD_TASK_WAIT);
    return r == TASK_OK ? RUN_PERMISSION_OK : RUN_PERMISSION_REFUSED;
}

// Must be called with the same task as acquire_lock; for TASK_NONE nothing was taken, so there is
// nothing to give back.
RunPermissionResult release_lock(int32_t task) {
    if (task == TASK_NONE)
        return RUN_PERMISSION_OK;
    return release_task_permissions(task) == TASK_OK ? RUN_PERMISSION_OK : RUN_PERMISSION_REFUSED;
}

void initCmdCache(CommandQueueBlock* block) {
    // Only a New block is wiped completely. On a later change of status the block keeps its times
    // and its connection data, and just the slots chosen below are set up again.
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
        // Commands that start by themselves in this status lose their history and data bytes and
        // get the table's schedule; the others keep their slot. With LastUpdate 1000, an offset of
        // 60 gives Start 1060 and an offset of -1 gives 999.
        if ((def.autoMask & block->Status) != 0) {
            memset(static_cast<void*>(&slot), 0, sizeof slot);
            slot.Active = 1;
            slot.Start = block->LastUpdate + def.startOffset;
            slot.End = 0;
            slot.Period = def.defaultPeriod;
        }
        // Set for every slot, also the ones not queued, because execSlot and the inventory rule
        // find out from it which command they are dealing with.
        slot.ID = def.id;
    }
}

SlotRunResult schedExecCommand(CommandSlot* slot, int32_t* wait) {
    // The caller holds the queue lock: the guard takes it over and, when it still holds it at
    // the end, leaves it to the caller.
    AgentLockGuard queue(commandQueueLock(), CMD_QUEUE_LOCK_WAIT, AGENT_LOCK_ADOPT);
    // After SLOT_RUN_LOCK_ERROR the caller cannot count on still holding the queue lock, since
    // execSlot may have failed to get it back after the handler.
    int32_t w = -1;
    SlotRunResult rc = execSlot(slot, &w, queue);
    queue.dismiss();
    if (wait != nullptr)
        *wait = w;
    return rc;
}

// The connection check is required in every status, the other three only once the agent is Normal.
// A required command that asked to stop has lost its Active mark and so counts as missing here.
// The caller holds the queue lock.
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

SchedulePassResult scheduleCommands(int32_t* wait) {
    CommandQueueBlock& q = commandQueue;
    AgentLockGuard queue = lockQueue("scheduleCommands");
    if (!queue.held()) {
        // Without the lock nothing is run or saved. The caller is told to come back after the idle
        // wait, and the agent error stays set until a later pass succeeds.
        setAgentErrors(ERR_SCHEDULER_ERROR);
        if (wait != nullptr)
            *wait = CMD_IDLE_WAIT;
        return SCHED_PASS_ERROR;
    }
    // One time stands for the whole pass: rules, bookings and the next LastUpdate are based on it,
    // however long the handlers take.
    q.Update = schedulerNow();
    int32_t elapsed = saturateAgentTime(static_cast<int64_t>(q.Update) - q.LastUpdate);
    if (elapsed < 0) {
        // The clock was set back: move every stored time by the same amount.
        q.LastUpdate = q.Update;
        for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
            CommandSlot& s = q.slots[id];
            // With LastUpdate 5000 and a clock now at 2000, elapsed is -3000 and a LastExec of
            // 4400 becomes 1400, so the distance to the next run stays the same. A 0 means not set
            // and must not be moved, or it would turn into a time.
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
    // The first pass after loading a queue has On 0, so the time the agent was down does not count
    // for or against the connection.
    if (q.On == 1)
        q.ConnP = updateProbability(q.ConnP, CONNP_WINDOW, elapsed, q.Conn);
    // The agent state decides the status: 0 takes a Normal queue back to Plugin and 1 takes a
    // Plugin queue to Normal. Each change sets up the commands that start by themselves in the new
    // status, before any slot is looked at.
    int32_t state = agentState();
    if (state == 0 && q.Status == CMD_STATUS_NORMAL) {
        q.Status = CMD_STATUS_PLUGIN;
        initCmdCache(&q);
    } else if (state == 1 && q.Status == CMD_STATUS_PLUGIN) {
        q.Status = CMD_STATUS_NORMAL;
        initCmdCache(&q);
    }
    int32_t w = -1;
    SchedulePassResult rc = SCHED_PASS_OK;
    bool error = false;
    // The order of ids is also the order of running. The connection check comes first, so the
    // network commands after it already see the connection state it found.
    for (int32_t id = 0; id < AGENT_COMMAND_COUNT; id++) {
        CommandSlot* slot = &q.slots[id];
        if ((getCmdStatusMask(id) & q.Status) == 0 || slot->Active == 0)
            continue;
        int32_t cw = -1;
        SlotRunResult r = execSlot(slot, &cw, queue);
        // The remaining commands are not run, but the queue is still saved below with the stopped
        // command removed.
        if (r == SLOT_RUN_STOP_THREAD) {
            rc = SCHED_PASS_END_THREAD;
            break;
        }
        if (r == SLOT_RUN_LOCK_ERROR) {
            TRACE_ERROR(CORE, "scheduleCommands - lock error, the commands thread must be "
                              "stopped");
            error = true;
            break;
        }
        // Keeps the shortest wait and ignores -1: answers of 300, -1 and 60 give 60.
        if (cw >= 0 && (w < 0 || cw < w))
            w = cw;
        // A handler may have changed the agent state. The pass stops here and asks for the
        // shortest wait, so that the next pass can switch the status before further commands run
        // under the old one.
        if (statusMismatch(agentState(), q.Status)) {
            w = 0;
            break;
        }
    }
    // After a lock error the guard may no longer hold the queue; one more attempt is made so that
    // what was booked can still be saved.
    if (!queue.held() && queue.reacquire() != MUTEX_OK)
        TRACE_ERROR(CORE, "scheduleCommands - Error getting lock");
    const bool held = queue.held();
    int critical = 0;
    if (held) {
        q.On = 1;
        // The next pass measures from the start of this one and not from its end, so runs that
        // fell due while handlers were busy are still found.
        q.LastUpdate = q.Update;
        updateToCmdsCache(&q);
        critical = isThereCriticalSchedulerProblem();
        if (!unlockQueue(queue, "scheduleCommands"))
            error = true;
    }
    if (critical != 0) {
        TRACE_ERROR(CORE, "Error - found critical commands not being scheduled! Resetting agent "
                          "command file.");
        // This has to come after the release above, because executeResetCmdsCommand takes the
        // queue lock itself.
        pauseHook.load()(RESET_PAUSE);
        executeResetCmdsCommand();
    }
    if (error || !held) {
        if (w < 0)
            w = CMD_IDLE_WAIT;
        setAgentErrors(ERR_SCHEDULER_ERROR);
        if (wait != nullptr)
            *wait = w;
        return SCHED_PASS_ERROR;
    }
    if (w >= 0) {
        // The wait was counted from the start of the pass, so the time used by the handlers is
        // taken off: with w 300, a start at 1000 and now 1040, 260 seconds remain. The minimum
        // also covers a wait of 0 and one already used up.
        w = saturateAgentTime(static_cast<int64_t>(w) - schedulerNow() + q.Update);
        if (w < CMD_MIN_WAIT)
            w = CMD_MIN_WAIT;
    } else {
        w = CMD_IDLE_WAIT;
    }
    if (rc == SCHED_PASS_END_THREAD) {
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

ResetCmdsResult executeResetCmdsCommand() {
    char path[AGENT_PATH_SIZE];
    agentPathCopy(path, sizeof path, cacheDir, "/cmds.properties");
    // Without a file there is nothing to reset: the live queue stays as it is and the call still
    // counts as done.
    if (cacheDir[0] == '\0' || access(path, F_OK) != 0)
        return RESET_CMDS_DONE;
    AgentLockGuard queue = lockQueue("executeResetCmdsCommand");
    if (!queue.held()) {
        TRACE_ERROR(CORE, "ERROR - Init cmds.properties cache");
        return RESET_CMDS_FAILED;
    }
    ResetCmdsResult rc = RESET_CMDS_DONE;
    // The order matters: the file and the saved one-off schedules must be gone before the cache is
    // set up again and the queue is loaded, or old entries could find their way into the new
    // queue. The lock is held throughout, so no other thread sees the queue half built.
    unlink(path);
    clearCliBackUp();
    brelAgentInitPolling();
    bool ping = false;
    if (initCmdsCache() != CMDS_CACHE_OK) {
        TRACE_ERROR(CORE, "ERROR - Creating cmds.properties cache");
        rc = RESET_CMDS_FAILED;
    } else if (initCommandsLocked(&ping) != INIT_COMMANDS_OK) {
        TRACE_ERROR(CORE, "ERROR - Init cmds.properties cache");
        rc = RESET_CMDS_FAILED;
    }
    return unlockQueue(queue, "executeResetCmdsCommand") ? rc : RESET_CMDS_FAILED;
}

int brelAgentInitCommands() {
    brelAgentInitPolling();
    if (commandQueueLock() == nullptr)
        return INIT_COMMANDS_NO_LOCK;
    bool ping = false;
    {
        // The guard has its own scope because the ping below takes the queue lock itself and must
        // not find it still held.
        AgentLockGuard queue = lockQueue("brelAgentInitCommands");
        if (!queue.held())
            return INIT_COMMANDS_NO_LOCK;
        InitCommandsResult rc = initCommandsLocked(&ping);
        if (!unlockQueue(queue, "brelAgentInitCommands"))
            return INIT_COMMANDS_FAILED;
        // Only a loaded Normal queue goes on to the ping; for a Plugin queue the agent state has
        // already been set and saved.
        if (rc != INIT_COMMANDS_OK || !ping)
            return rc;
    }
    // A Normal queue: ping the server once now, then count the agent as plugged in.
    startup = 1;
    brelAgentCheckConnCommand(nullptr, nullptr);
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    AgentLockGuard queue = lockQueue("brelAgentInitCommands");
    if (!queue.held())
        return INIT_COMMANDS_FAILED;
    // The queue was already saved before the ping; this second save records the connection state
    // the ping found.
    updateToCmdsCache(&commandQueue);
    return unlockQueue(queue, "brelAgentInitCommands") ? INIT_COMMANDS_OK : INIT_COMMANDS_FAILED;
}

void* brelAgentCommandsFunction(void*) {
    srand(static_cast<unsigned>(time(nullptr)));
    BrelThread* self = cmd_thread.load();
    for (;;) {
        int32_t wait = CMD_IDLE_WAIT;
        // Only a command's request to stop ends the loop here. After SCHED_PASS_ERROR the thread
        // sleeps for the given wait and tries again.
        if (scheduleCommands(&wait) == SCHED_PASS_END_THREAD) {
            TRACE_MIN(CORE, "Schedule thread stop was requested -> commands thread will be "
                            "stopped");
            break;
        }
        // A sleep that was not cut short needs no look at the status: its time is over and the
        // next pass is due.
        if (sleepBrelThread(self, wait) != THREAD_SLEEP_WOKEN)
            continue;
        int32_t status = BREL_THREAD_RUN;
        if (getBrelThreadStatus(self, &status) != THREAD_OK) {
            TRACE_ERROR(CORE, "brelAgentCommandsFunction - the thread status cannot be read");
            continue;
        }
        if (status == BREL_THREAD_STOP)
            break;
        // Set by wakeCommandsThread after a queue change. The status goes back to running before
        // the next pass, so a change made during that pass is noticed as a new one.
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
    AgentLockGuard queue = lockQueue("brelAgentCleanCommands", CLEAN_LOCK_WAIT);
    if (!queue.held()) {
        TRACE_ERROR(CORE, "brelAgentCleanCommands - Error getting lock, queue not saved");
        return 0;
    }
    // The return value is 0 whether or not the queue could be saved, so the caller learns of a
    // failure only from the trace.
    updateToCmdsCache(&commandQueue);
    // A failed release is traced there; the queue is saved either way.
    (void)unlockQueue(queue, "brelAgentCleanCommands");
    return 0;
}

CommandResult brelAgentCheckConnCommand(CommandDescriptor*, void*) {
    int32_t conn = 1;
    {
        // Without the lock the connection counts as up: the ping is then not forced.
        AgentLockGuard queue = lockQueue("brelAgentCheckConnCommand");
        if (queue.held())
            conn = commandQueue.Conn;
    }
    // Reading and clearing in one step makes sure the forced ping at start-up happens once.
    int32_t wasStartup = startup.exchange(0);
    // The ping is forced when the connection is down or at start-up. Otherwise the communication
    // manager may answer that none is needed, which counts as up below.
    int32_t needed = conn == 0 || wasStartup != 0 ? 1 : 0;
    int64_t timeout = DEFAULT_SERVICE_TIMEOUT;
    // The default is assigned again after a failed read, in case the call has changed the
    // variable.
    if (getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout) != AGENT_CACHE_OK)
        timeout = DEFAULT_SERVICE_TIMEOUT;
    CommResult result =
        ctrlCommService(nullptr, SERVICE_PING, &needed, nullptr, static_cast<int16_t>(timeout));
    const bool up =
        result == COMM_OK || result == COMM_TIME_NOT_IN_SYNC || result == COMM_PING_NOT_NEEDED;
    TRACE_MIN(NETWORK, "%s", pingText(result));
    // The lock is taken a second time instead of being kept, so that the queue stays usable during
    // the exchange, which can last as long as the timeout. If it cannot be had, the old connection
    // state remains.
    AgentLockGuard queue = lockQueue("brelAgentCheckConnCommand");
    if (queue.held())
        commandQueue.Conn = up ? 1 : 0;
    // A failed ping is recorded in Conn and not as a failed command, so the check keeps its
    // regular period. Its network mark in the table must stay 0, because bookResult would
    // otherwise take this success as proof of a connection and set Conn back to 1.
    return CMD_RESULT_OK;
}

// Waits only briefly, so a caller in the middle of its own work is not held up by a busy queue.
void setConnectionUp() {
    AgentLockGuard queue(commandQueueLock(), CONN_UP_LOCK_WAIT);
    if (!queue.held()) {
        // A busy queue is left alone: the next pass or exchange marks the connection.
        if (queue.result() != MUTEX_TIMEOUT)
            TRACE_ERROR(CORE, "setConnectionUp - Error getting lock");
        return;
    }
    // The test limits the trace to a real change from down to up; the queue is not saved here,
    // which the next pass does.
    if (commandQueue.Conn == 0) {
        commandQueue.Conn = 1;
        TRACE_MIN(NETWORK, "Network connection is now UP");
    }
}
