// The daemon's agent threads: creation, start and stop of the commands thread (the scheduler)
// and of the signals thread. The signals thread is not built yet.
#include "agent/main/agent_threads.h"

#include "agent/common/trace/trace.h"
#include "agent/common/utility/agent_thread.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/scan_commands.h"

int brelAgentInitThreads() {
    if (setBrelThreadStackSize() != THREAD_OK)
        TRACE_ERROR(START_STOP, "Error setting up thread stack");
    // The initialisation runs now, on this thread: it loads or rebuilds the command queue.
    BrelThread* thread = createBrelThread(brelAgentInitCommands, brelAgentCommandsFunction, nullptr,
                                          brelAgentCleanCommands);
    if (thread == nullptr)
        TRACE_ERROR(START_STOP, "Error creating commands thread");
    cmd_thread = thread;
    TRACE_MIN(START_STOP, "brelAgentInitThreads - the signals thread is not available");
    return 0;
}

int brelAgentStartThreads() {
    BrelThread* thread = cmd_thread.load();
    if (thread != nullptr && startBrelThread(thread) != THREAD_OK)
        TRACE_ERROR(START_STOP, "Error starting the commands thread");
    return 0;
}

int brelAgentStopThreads() {
    brelScanInventoryCommandStop();
    BrelThread* thread = cmd_thread.load();
    if (thread == nullptr) {
        TRACE_ERROR(START_STOP, "brelAgentStopThreads - no commands thread");
        return 0;
    }
    // A thread that had to be cancelled or let go ends on its own; it is forgotten either way.
    if (stopBrelThread(thread) == THREAD_ERROR)
        TRACE_ERROR(START_STOP, "brelAgentStopThreads - the commands thread cannot be stopped");
    // Forgotten before it is freed, so that no queue change wakes a freed object.
    cmd_thread = nullptr;
    if (cleanBrelThread(thread) != THREAD_OK)
        TRACE_ERROR(START_STOP, "brelAgentStopThreads - the commands thread cannot be freed");
    return 0;
}
