// Command queue operations: how other threads queue, remove and inspect the daemon's scheduled
// commands, the one-off command-line run, the synchronous run of a handler, and the saving and
// loading of the queue through cmds.properties.
//
// Every operation here takes the queue lock itself, except the _int twins and
// checkAndUpdateCliBackUp, which expect the caller to hold it; none may be called while the
// caller holds the lock otherwise. A change of the live queue wakes the commands thread.
#pragma once

#include <cstdint>

struct CommandDescriptor;
struct CommandQueueBlock;

// A scheduled command's handler; returns a CommandResult: 1 and 4 success, 2 success and
// remove, 0, 3, 6, 7, 9, 10 and 12 failure with retry, anything else remove and stop the
// commands thread. The descriptor and the data may be null.
typedef int (*CommandHandler)(CommandDescriptor* descriptor, void* data);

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
// Longest wait for the task permission of a synchronous run, in seconds.
constexpr int32_t SERIALIZED_TASK_WAIT = 300;

// Queues or re-queues the descriptor's command (Active, Start, End, Period; LastExec := lastRun;
// LastTry and CurrentPeriod := 0) and saves the queue. While a one-off run of the command is
// pending only its saved schedule is replaced. Returns 0, or -1 on error.
int pushCommand(const CommandDescriptor* descriptor, int32_t lastRun);
// One-off run: saves the command's regular schedule (unless one is saved already), then sets
// the slot from the descriptor; the regular schedule comes back after the run. Returns 0, or -1
// on error.
int pushCLICommand(const CommandDescriptor* descriptor, int32_t lastRun);
// Gives the command of `handler` its saved schedule back (on the commands thread, after the
// run). Returns 0 no schedule saved at all, 2 done (also when none was saved for it), 3 not a
// command or an unlock error, -1 lock error.
int restoreCMDstatus(CommandHandler handler);
// Overwrites the saved schedule of entry->handler. The caller holds the lock. Returns 0 no
// schedules saved, 1 overwritten, 2 none saved for that handler.
int checkAndUpdateCliBackUp(const CliCommandBackup* entry);
// Removes the handler's command from the queue (and a pending one-off's saved schedule) and,
// when `descriptor` is given, hands out its schedule; saves the queue. Returns 0 when removed,
// -1 otherwise (not queued, not a command, lock error).
int dequeueCommand(CommandHandler handler, CommandDescriptor* descriptor);
// Sets the period of the handler's queued command (of its saved schedule while a one-off run
// is pending). Returns 0, or -1 when it is not queued or not a command.
int setCommandPeriod(CommandHandler handler, int32_t period);
// The period of the handler's queued command. Returns 0 when it is queued (period given when
// `period` is not null), -1 otherwise.
int getCommandPeriod(CommandHandler handler, int32_t* period);
// Returns 1 queued, 0 not queued, -1 not a command or lock error.
int isCommandScheduled(CommandHandler handler);
// The End of the handler's command. Returns 0 queued (End given), 1 not queued, -1 not a
// command or lock error.
int getCommandEnd(CommandHandler handler, int32_t* end);

// Lock-free twins for a caller that holds the lock (no save, no wake-up). Return 0 done,
// 1 not queued, -1 not a command.
int pushCommand_int(const CommandDescriptor* descriptor, int32_t lastRun);
int dequeueCommand_int(CommandHandler handler, CommandDescriptor* descriptor);
int setCommandPeriod_int(CommandHandler handler, int32_t period);
int getCommandPeriod_int(CommandHandler handler, int32_t* period);

// Runs handler(null, data) on the calling thread under task permission `task` (waiting at most
// 300 s). Returns the handler's result, or -1 when the permission cannot be had or released.
int executeSerializedCommand(int32_t task, CommandHandler handler, void* data);

// Saves a queue image into the command cache and writes cmds.properties; a slot whose one-off
// run is pending is saved with its regular schedule. The caller holds the lock. Returns 0.
int updateToCmdsCache(const CommandQueueBlock* block);
// Loads `block` from cmds.properties (the cache keeps its values when the file cannot be read
// again); a saved number outside the 32-bit range is invalid and takes the default, 0.
// Returns 0 loaded, 6 the file is new (Status 0).
int updateFromCmdsCache(CommandQueueBlock* block);
// Saves the live queue. Returns 0, or -1 when the lock cannot be had.
int dumpToCmdsCache();
// Loads the live queue from cmds.properties. Returns as updateFromCmdsCache, -1 on a lock error.
int restoreFromCmdsCache();
// The command cache id of command `commandId`. Returns 1 given, 4 the command has none (Reset
// Cache), 0 out of range.
int getCmdsCacheIdForCommand(int32_t commandId, int32_t* cacheId);

// The listing rows of the queued commands that have a run left, as a new[]-array in `*rows`
// (null when none) that the caller frees with delete[]. Returns 0, or -1 on a lock error.
int getActiveCmdsSchedulingInfo(CommandScheduleInfo** rows, int32_t* count);
// Puts the inventory calendars (type as unit, count as period) into the rows of commands 4
// and 6.
void refineInventorySchedulingInfo(CommandScheduleInfo* rows, int32_t count);
// Drops every saved one-off schedule (a queue rebuild). The caller holds the lock.
void clearCliBackUp();
