// Command queue operations: how other threads queue, remove and inspect the daemon's scheduled
// commands, the one-off command-line run, the synchronous run of a handler, and the saving and
// loading of the queue through cmds.properties.
//
// Every operation here takes the queue lock itself, except the _int twins and
// checkAndUpdateCliBackUp, which expect the caller to hold it; none may be called while the
// caller holds the lock otherwise. A change of the live queue wakes the commands thread.
#pragma once

#include <cstdint>

#include "agent/common/utility/mutex.h"

struct CommandDescriptor;
struct CommandQueueBlock;

// Result of a scheduled command's handler, as the scheduler books it: success, success and
// removal, failure with a retry after the period, or stop (the command leaves the queue and
// the commands thread ends). Every value of 13 and above and every negative value is a stop.
enum CommandResult : int32_t {
    CMD_RESULT_ERROR = -1,              // stop; also a synchronous run without task permission
    CMD_RESULT_FAILED = 0,              // retry
    CMD_RESULT_OK = 1,                  // success
    CMD_RESULT_DONE = 2,                // success, the command leaves the queue
    CMD_RESULT_NO_CONNECTION = 3,       // retry; from a network command: the connection is down
    CMD_RESULT_NOTHING_TO_DO = 4,       // success without work (no new agent, for example)
    CMD_RESULT_STOP = 5,                // stop
    CMD_RESULT_INVALID_CATALOG = 6,     // retry
    CMD_RESULT_TIME_NOT_IN_SYNC = 7,    // retry
    CMD_RESULT_ABORT = 8,               // stop
    CMD_RESULT_RETRY = 9,               // retry
    CMD_RESULT_NO_TASK_PERMISSION = 10, // retry: booked when the task permission is refused
    CMD_RESULT_STOP_THREAD = 11,        // stop; every stop is booked as this
    CMD_RESULT_REFUSED = 12,            // retry: wrong server or plug-in refused
    CMD_RESULT_FIRST_STOP = 13,         // this and every higher value: stop
};

// A scheduled command's handler; returns a CommandResult. The descriptor and the data may be
// null.
typedef CommandResult (*CommandHandler)(CommandDescriptor* descriptor, void* data);

// Results of the queue operations.
enum QueueResult : int32_t {
    QUEUE_OK = 0,
    QUEUE_NOT_QUEUED = 1, // the command has no place in the queue (lock-free twins, getCommandEnd)
    QUEUE_ERROR = -1,     // not a command, not queued (locking operations), lock error
};

// Results of isCommandScheduled.
enum ScheduledAnswer : int32_t {
    COMMAND_NOT_SCHEDULED = 0,
    COMMAND_SCHEDULED = 1,
    COMMAND_SCHEDULED_UNKNOWN = -1, // not a command, or a lock error
};

// Results of restoreCMDstatus.
enum RestoreResult : int32_t {
    RESTORE_NONE_SAVED = 0,  // no schedule saved at all
    RESTORE_DONE = 2,        // done, also when none was saved for the command
    RESTORE_FAILED = 3,      // not a command, or the lock could not be released
    RESTORE_LOCK_ERROR = -1, // the lock could not be had
};

// Results of checkAndUpdateCliBackUp.
enum BackupUpdateResult : int32_t {
    BACKUP_NONE_SAVED = 0, // no schedules saved
    BACKUP_UPDATED = 1,    // the saved schedule was overwritten
    BACKUP_NOT_SAVED = 2,  // none saved for that handler
};

// Results of loading the queue from cmds.properties.
enum CmdsLoadResult : int32_t {
    CMDS_LOAD_OK = 0,
    CMDS_LOAD_NEW = 6,         // the file is new (Status 0)
    CMDS_LOAD_LOCK_ERROR = -1, // restoreFromCmdsCache only
};

// Results of getCmdsCacheIdForCommand.
enum CacheIdResult : int32_t {
    CACHE_ID_OUT_OF_RANGE = 0,
    CACHE_ID_GIVEN = 1,
    CACHE_ID_NONE = 4, // the command keeps nothing in the cache (Reset Cache)
};

// What a command is queued with: its handler, start, end (0 none) and period in seconds
// (0 one shot); times in seconds since the epoch.
struct CommandDescriptor {
    CommandHandler handler;
    int32_t Start;
    int32_t End;
    int32_t Period;
};

// A regular schedule saved while a one-off command-line run borrows the slot.
struct CliCommandBackup {
    CommandHandler handler;
    int32_t Start;
    int32_t End;
    int32_t Period;
    int32_t Active;
    int32_t LastExec;
};

// One row of the schedule listing.
struct CommandScheduleInfo {
    int32_t id;
    const char* logName;
    int32_t unit;   // 4 seconds; for commands 4 and 6 the calendar type (0 once, 1 days,
                    // 2 weeks, 3 months)
    int32_t period; // seconds, or for commands 4 and 6 the calendar count
    int32_t nextRun;
    int32_t lastRun; // HistLastExec
    int32_t lastTry; // HistLastTry
};

// Unit of a listing row counted in seconds.
constexpr int32_t SCHEDULE_UNIT_SECONDS = 4;
// Longest wait for the queue lock, in seconds (setConnectionUp waits 2 s).
constexpr int32_t CMD_QUEUE_LOCK_WAIT = 300;
// Longest wait for the task permission of a synchronous run, in seconds.
constexpr int32_t SERIALIZED_TASK_WAIT = 300;

// Queues or re-queues the descriptor's command (Active, Start, End, Period; LastExec := lastRun;
// LastTry and CurrentPeriod := 0) and saves the queue. While a one-off run of the command is
// pending only its saved schedule is replaced. Returns QUEUE_OK, or QUEUE_ERROR.
[[nodiscard]] QueueResult pushCommand(const CommandDescriptor* descriptor, int32_t lastRun);
// One-off run: saves the command's regular schedule (unless one is saved already), then sets
// the slot from the descriptor; the regular schedule comes back after the run. Returns
// QUEUE_OK, or QUEUE_ERROR.
[[nodiscard]] QueueResult pushCLICommand(const CommandDescriptor* descriptor, int32_t lastRun);
// Gives the command of `handler` its saved schedule back (on the commands thread, after the
// run). Returns a RestoreResult.
RestoreResult restoreCMDstatus(CommandHandler handler);
// Overwrites the saved schedule of entry->handler. The caller holds the lock. Returns a
// BackupUpdateResult.
[[nodiscard]] BackupUpdateResult checkAndUpdateCliBackUp(const CliCommandBackup* entry);
// Removes the handler's command from the queue (and a pending one-off's saved schedule) and,
// when `descriptor` is given, hands out its schedule; saves the queue. Returns QUEUE_OK when
// removed, QUEUE_ERROR otherwise (not queued, not a command, lock error).
QueueResult dequeueCommand(CommandHandler handler, CommandDescriptor* descriptor);
// Sets the period of the handler's queued command (of its saved schedule while a one-off run
// is pending). Returns QUEUE_OK, or QUEUE_ERROR when it is not queued or not a command.
[[nodiscard]] QueueResult setCommandPeriod(CommandHandler handler, int32_t period);
// The period of the handler's queued command. Returns QUEUE_OK when it is queued (period given
// when `period` is not null), QUEUE_ERROR otherwise.
[[nodiscard]] QueueResult getCommandPeriod(CommandHandler handler, int32_t* period);
// Whether the handler's command is queued.
[[nodiscard]] ScheduledAnswer isCommandScheduled(CommandHandler handler);
// The End of the handler's command. Returns QUEUE_OK queued (End given), QUEUE_NOT_QUEUED,
// or QUEUE_ERROR for not a command or a lock error.
[[nodiscard]] QueueResult getCommandEnd(CommandHandler handler, int32_t* end);

// Lock-free twins for a caller that holds the lock (no save, no wake-up). Return QUEUE_OK
// done, QUEUE_NOT_QUEUED, QUEUE_ERROR not a command.
[[nodiscard]] QueueResult pushCommand_int(const CommandDescriptor* descriptor, int32_t lastRun);
[[nodiscard]] QueueResult dequeueCommand_int(CommandHandler handler, CommandDescriptor* descriptor);
[[nodiscard]] QueueResult setCommandPeriod_int(CommandHandler handler, int32_t period);
[[nodiscard]] QueueResult getCommandPeriod_int(CommandHandler handler, int32_t* period);

// Runs handler(null, data) on the calling thread under task permission `task` (waiting at most
// 300 s). Returns the handler's result, or CMD_RESULT_ERROR when the permission cannot be had
// or released.
[[nodiscard]] CommandResult executeSerializedCommand(int32_t task, CommandHandler handler,
                                                     void* data);

// Saves a queue image into the command cache and writes cmds.properties; a slot whose one-off
// run is pending is saved with its regular schedule. The caller holds the lock. Returns
// QUEUE_OK.
QueueResult updateToCmdsCache(const CommandQueueBlock* block);
// Loads `block` from cmds.properties (the cache keeps its values when the file cannot be read
// again); a saved number outside the 32-bit range is invalid and takes the default, 0.
// Returns CMDS_LOAD_OK, or CMDS_LOAD_NEW.
[[nodiscard]] CmdsLoadResult updateFromCmdsCache(CommandQueueBlock* block);
// Saves the live queue. Returns QUEUE_OK, or QUEUE_ERROR when the lock cannot be had.
[[nodiscard]] QueueResult dumpToCmdsCache();
// Loads the live queue from cmds.properties. Returns as updateFromCmdsCache, or
// CMDS_LOAD_LOCK_ERROR.
[[nodiscard]] CmdsLoadResult restoreFromCmdsCache();
// The command cache id of command `commandId`. Returns a CacheIdResult.
[[nodiscard]] CacheIdResult getCmdsCacheIdForCommand(int32_t commandId, int32_t* cacheId);

// The listing rows of the queued commands that have a run left, as a new[]-array in `*rows`
// (null when none) that the caller frees with delete[]. Returns QUEUE_OK, or QUEUE_ERROR on a
// lock error.
[[nodiscard]] QueueResult getActiveCmdsSchedulingInfo(CommandScheduleInfo** rows, int32_t* count);
// Puts the inventory calendars (type as unit, count as period) into the rows of commands 4
// and 6.
void refineInventorySchedulingInfo(CommandScheduleInfo* rows, int32_t count);
// Drops every saved one-off schedule (a queue rebuild). The caller holds the lock.
void clearCliBackUp();

// The queue lock for the scope of the returned guard, waiting at most `seconds`; a failure is
// traced as "<caller> - Error getting lock". The caller checks held().
AgentLockGuard lockQueue(const char* caller, int32_t seconds = CMD_QUEUE_LOCK_WAIT);
// Releases the queue lock of `queue` before its scope ends; a failure is traced as
// "<caller> - Error releasing lock". Returns true when released.
[[nodiscard]] bool unlockQueue(AgentLockGuard& queue, const char* caller);
