// The daemon's agent threads and signals: creation, start and stop of the commands thread
// (the scheduler) and of the signals thread, which takes every signal of the process with
// sigtimedwait and does its work in normal thread context.
#include "agent/main/agent_threads.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/cert_config_commands.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/scan_commands.h"
#include "agent/main/unix/common/daemon.h"

std::atomic<BrelThread*> listener_thread{nullptr};

namespace {

// The signals the signals thread takes; they stay blocked on every thread.
sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGPIPE);
    return set;
}

void handleSignal(int signal) {
    switch (signal) {
    case SIGHUP:
        TRACE_MIN(START_STOP, "SIGHUP received: reloading the configuration");
        if (reload_configuration_file(nullptr, 0) != AGENT_RC_OK)
            TRACE_ERROR(START_STOP, "The configuration reload after SIGHUP did not succeed");
        break;
    case SIGTERM:
        TRACE_MIN(START_STOP, "SIGTERM received: stopping the agent");
        if (stopAgent() != AGENT_RC_CHANNEL_DONE)
            TRACE_ERROR(START_STOP, "The stop request after SIGTERM cannot be written");
        break;
    case SIGCHLD:
        if (brel_child_exited() != CHILD_OK)
            TRACE_MID(START_STOP, "SIGCHLD received: no child reaped");
        break;
    default: // SIGPIPE: nothing to do
        break;
    }
}

// Stops and frees one thread object; `what` names it in the traces.
void stopThread(std::atomic<BrelThread*>& slot, const char* what) {
    BrelThread* thread = slot.load();
    if (thread == nullptr) {
        TRACE_ERROR(START_STOP, "brelAgentStopThreads - no %s thread", what);
        return;
    }
    // A thread that had to be cancelled or let go ends on its own; it is forgotten either way.
    if (stopBrelThread(thread) == THREAD_ERROR)
        TRACE_ERROR(START_STOP, "brelAgentStopThreads - the %s thread cannot be stopped", what);
    // Forgotten before it is freed, so that nothing wakes a freed object.
    slot = nullptr;
    if (cleanBrelThread(thread) != THREAD_OK)
        TRACE_ERROR(START_STOP, "brelAgentStopThreads - the %s thread cannot be freed", what);
}

} // namespace

void block_signals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
}

void block_SIGPIPE() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int brelAgentSignalsListenerInit() {
    return 0;
}

int brelAgentSignalsListenerClose() {
    return 0;
}

void* brelAgentSignalsListenerFunction(void*) {
    // Every signal but the handled ones takes its default action on this thread.
    sigset_t handled = handledSignals();
    pthread_sigmask(SIG_SETMASK, &handled, nullptr);
    const timespec wait{SIGNALS_WAIT_SECONDS, 0};
    for (;;) {
        BrelThread* self = listener_thread.load();
        int32_t status = BREL_THREAD_STOP;
        if (self == nullptr || getBrelThreadStatus(self, &status) != THREAD_OK ||
            status == BREL_THREAD_STOP)
            return reinterpret_cast<void*>(0);
        if (status == BREL_THREAD_UPDATE)
            setBrelThreadStatus(self, BREL_THREAD_RUN);
        int signal = sigtimedwait(&handled, nullptr, &wait);
        if (signal > 0)
            handleSignal(signal);
        else if (errno != EAGAIN && errno != EINTR) {
            TRACE_ERROR(START_STOP, "ERROR - signals listener thread after sleeping");
            return reinterpret_cast<void*>(-1);
        }
    }
}

int brelAgentInitThreads() {
    if (setBrelThreadStackSize() != THREAD_OK)
        TRACE_ERROR(START_STOP, "Error setting up thread stack");
    block_SIGPIPE();
    // The initialisation runs now, on this thread: it loads or rebuilds the command queue.
    BrelThread* thread = createBrelThread(brelAgentInitCommands, brelAgentCommandsFunction, nullptr,
                                          brelAgentCleanCommands);
    if (thread == nullptr)
        TRACE_ERROR(START_STOP, "Error creating commands thread");
    cmd_thread = thread;
    thread = createBrelThread(brelAgentSignalsListenerInit, brelAgentSignalsListenerFunction,
                              nullptr, brelAgentSignalsListenerClose);
    if (thread == nullptr)
        TRACE_ERROR(START_STOP, "Error init signals listener thread");
    listener_thread = thread;
    return 0;
}

int brelAgentStartThreads() {
    BrelThread* thread = cmd_thread.load();
    if (thread != nullptr && startBrelThread(thread) != THREAD_OK)
        TRACE_ERROR(START_STOP, "Error starting the commands thread");
    thread = listener_thread.load();
    if (thread != nullptr && startBrelThread(thread) != THREAD_OK)
        TRACE_ERROR(START_STOP, "Error starting signals listener thread");
    return 0;
}

int brelAgentStopThreads() {
    if (listener_thread.load() != nullptr)
        stopThread(listener_thread, "signals");
    brelScanInventoryCommandStop();
    stopThread(cmd_thread, "commands");
    return 0;
}
