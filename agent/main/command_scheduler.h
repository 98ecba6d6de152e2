// The command scheduler: the table of the daemon's twelve commands, the command queue and the
// commands thread that runs its passes.
//
// Each pass takes the queue lock, follows the agent state into the PlugIn or Normal status,
// runs every due command (lock released, task permission held), books its CommandResult,
// saves the queue to cmds.properties and computes the sleep until the next pass. The
// operations other threads use to change the queue are in command_queue.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/common/utility/agent_thread.h"
#include "agent/main/command_queue.h"

struct TOMutex;

// Commands of the table, slots of the queue (12..16 stay zero) and the slot data size.
constexpr int32_t AGENT_COMMAND_COUNT = 12;
constexpr int32_t COMMAND_SLOT_COUNT = 17;
constexpr int32_t COMMAND_DATA_SIZE = 64;

// Command ids (rows of defCommands).
constexpr int32_t CMD_CHECK_CONNECTION = 0;
constexpr int32_t CMD_PLUGIN = 1;
constexpr int32_t CMD_CERTIFICATE_POLLING = 2;
constexpr int32_t CMD_DOWNLOAD_PARAMETERS = 3;
constexpr int32_t CMD_INVENTORY_SCAN = 4;
constexpr int32_t CMD_SYSTEM_CONFIGURATION_UPDATE = 5;
constexpr int32_t CMD_INVENTORY_HW_SCAN = 6;
constexpr int32_t CMD_UPLOAD_DATA = 7;
constexpr int32_t CMD_RESET_CACHE = 8;
constexpr int32_t CMD_USE_SNAPSHOT = 9;
constexpr int32_t CMD_USE_REPORT = 10;
constexpr int32_t CMD_CHECK_FOR_NEW_AGENT = 11;

// Queue statuses; 1 and 2 are also the bits of the run and auto masks.
constexpr int32_t CMD_STATUS_NEW = 0;
constexpr int32_t CMD_STATUS_PLUGIN = 1;
constexpr int32_t CMD_STATUS_NORMAL = 2;

// Period used where a command has none: a failed one-shot is retried after it.
constexpr int32_t CMD_RETRY_PERIOD = 360;
// Sleep after a pass with nothing due or after an error, and the shortest sleep, in seconds.
constexpr int32_t CMD_IDLE_WAIT = 10;
constexpr int32_t CMD_MIN_WAIT = 2;
// Longest wait for a task permission of a scheduled run, in seconds.
constexpr int32_t CMD_TASK_WAIT = 3600;

// One command's place in the queue; times in seconds since the epoch.
struct CommandSlot {
    int32_t ID;
    int32_t Active;
    int32_t Start;
    int32_t End;    // 0 none
    int32_t Period; // 0 one shot
    int32_t LastTry;
    int32_t LastExec;
    int32_t CurrentPeriod; // retry period after failures, 0 none
    int32_t HistLastTry;
    int32_t HistLastExec;
    unsigned char data[COMMAND_DATA_SIZE]; // handed to the handler; first int32: continuation delay
};

// The persisted queue block.
struct CommandQueueBlock {
    int32_t Status;
    int32_t On;   // 0 from a load until the end of the first pass
    int32_t Conn; // 1 while the server connection is taken to be up
    long double ConnP;
    int32_t Update;     // start of the current (or last) pass
    int32_t LastUpdate; // start of the previous pass
    CommandSlot slots[COMMAND_SLOT_COUNT];
};

// Seconds from `t` to the slot's next run, or -1 when no run is left.
typedef int32_t (*ScheduleRule)(CommandSlot* slot, int32_t t);

// One row of the command table.
struct AgentCommandDef {
    int32_t id;
    const char* logName;
    CommandHandler handler;
    ScheduleRule rule;
    int32_t network;     // 1: needs the server connection
    int32_t runMask;     // statuses in which it may run
    int32_t autoMask;    // statuses on whose entry it is queued with its defaults
    int32_t startOffset; // seconds from the entry to Start (-1: one second before)
    int32_t defaultPeriod;
    int32_t taskId; // TASK_NONE: no task permission
    int32_t tryLockOnly;
};

extern const AgentCommandDef defCommands[AGENT_COMMAND_COUNT];

// The process's queue, guarded by commandQueueLock().
extern CommandQueueBlock commandQueue;
// The queue lock: one timed mutex for the life of the process (the command line uses it too).
TOMutex* commandQueueLock();
// The commands thread, null when it does not exist.
extern std::atomic<BrelThread*> cmd_thread;
// Set when a Normal queue is loaded, so that the first connection check pings.
extern std::atomic<int32_t> startup;

// The scheduler's clock and pause, replaceable for tests (null restores the system clock, or
// the interruptible sleep of the commands thread).
typedef int32_t (*SchedulerClock)();
typedef void (*SchedulerPause)(int32_t seconds);
void setSchedulerClock(SchedulerClock now);
void setSchedulerPause(SchedulerPause pause);
// The scheduler's current time.
int32_t schedulerNow();
// Runs `handler` in place of command `id`'s own handler when the scheduler runs it (tests;
// null restores the table's handler). The command is still known by its own handler.
void setSchedulerHandlerOverride(int32_t id, CommandHandler handler);

// Results of the commands thread initialisation.
enum InitCommandsResult : int32_t {
    INIT_COMMANDS_OK = 0,
    INIT_COMMANDS_NO_LOCK = 1, // the queue lock cannot be made or had
    INIT_COMMANDS_FAILED = -1, // "Invalid Commands Status", a load error
};

// Results of one scheduler pass.
enum SchedulePassResult : int32_t {
    SCHED_PASS_OK = 0,
    SCHED_PASS_END_THREAD = 4, // a command asked to stop: the commands thread ends
    SCHED_PASS_ERROR = -1,
};

// Results of the run of one slot.
enum SlotRunResult : int32_t {
    SLOT_RUN_OK = 0,
    SLOT_RUN_STOP_THREAD = CMD_RESULT_STOP_THREAD, // the command asked to stop the thread
    SLOT_RUN_LOCK_ERROR = -1,                      // the queue lock is not held on return
};

// Results of the task permission of a scheduled run.
enum RunPermissionResult : int32_t {
    RUN_PERMISSION_OK = 0,      // held (or no task); released
    RUN_PERMISSION_REFUSED = 1, // refused; the release failed
};

// Results of executeResetCmdsCommand.
enum ResetCmdsResult : int32_t {
    RESET_CMDS_FAILED = 0,
    RESET_CMDS_DONE = 1, // also when there was no file to rebuild
};

// Commands thread initialisation: loads or builds the queue. Returns an InitCommandsResult
// (int, as the thread object's initialisation returns).
[[nodiscard]] int brelAgentInitCommands();
// Commands thread body: passes and sleeps until the thread is stopped or a pass asks to end.
void* brelAgentCommandsFunction(void* ignored);
// Commands thread clean-up: saves the queue. Returns 0.
int brelAgentCleanCommands();

// One pass; `*wait` gets the seconds to sleep.
[[nodiscard]] SchedulePassResult scheduleCommands(int32_t* wait);
// The due test, run and booking of one slot; the caller holds the queue lock. `*wait` gets the
// slot's next wait (-1 none).
[[nodiscard]] SlotRunResult schedExecCommand(CommandSlot* slot, int32_t* wait);
// (Re)builds `block` for its Status (New becomes PlugIn).
void initCmdCache(CommandQueueBlock* block);

// Schedule rules.
int32_t defSchedule(CommandSlot* slot, int32_t t);
int32_t contSchedule(CommandSlot* slot, int32_t t);
int32_t invScanSchedule(CommandSlot* slot, int32_t t);

// Task permission of a run.
[[nodiscard]] RunPermissionResult acquire_lock(int32_t task, int32_t tryLockOnly);
[[nodiscard]] RunPermissionResult release_lock(int32_t task);

// 1 when a mandatory command is not queued, else 0. The caller holds the queue lock.
int isThereCriticalSchedulerProblem();
// Rebuilds cmds.properties and the queue (PlugIn status) when the file exists.
ResetCmdsResult executeResetCmdsCommand();

// Check Connection Status: pings the server when the connection is down or at start-up.
// Returns CMD_RESULT_OK.
CommandResult brelAgentCheckConnCommand(CommandDescriptor* descriptor, void* data);
// Marks the connection up (when it is down and the queue lock comes within 2 s).
void setConnectionUp();
// The command id of `handler`, -1 when it is not in the table.
int getCommandID(CommandHandler handler);
// Replaces the run mask of the rows with `handler`.
void setCmdStatusMask(CommandHandler handler, int32_t mask);
// The current run mask of command `id` (0 for an unknown id).
int32_t getCmdStatusMask(int32_t id);
