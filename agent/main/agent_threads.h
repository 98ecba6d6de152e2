// The daemon's agent threads and signals: creation, start and stop of the commands thread
// (the scheduler) and of the signals thread, which takes every signal of the process.
#pragma once

#include <atomic>

#include "agent/common/utility/agent_thread.h"

// The signals thread; null when not created or after it was stopped.
extern std::atomic<BrelThread*> listener_thread;
// Seconds the signals thread waits for a signal before it looks at its status again.
constexpr int SIGNALS_WAIT_SECONDS = 1;

// Creates both thread objects; the commands thread's initialisation loads or rebuilds the
// command queue. Returns 0.
int brelAgentInitThreads();
// Starts the threads that were created. Returns 0.
int brelAgentStartThreads();
// Stops and frees both threads, the signals thread first. Returns 0.
int brelAgentStopThreads();

// Blocks every signal on the calling thread (all but SIGKILL and SIGSTOP); threads created
// afterwards inherit the mask.
void block_signals();
// Ignores SIGPIPE process-wide: a write to a closed peer fails instead.
void block_SIGPIPE();

// The signals thread's body: waits for SIGHUP (configuration reload), SIGTERM (stop of the
// service loop), SIGCHLD (children reaped) and SIGPIPE (dropped) and does their work on this
// thread; every other signal keeps its default action here. Returns 0 when told to stop.
void* brelAgentSignalsListenerFunction(void*);
int brelAgentSignalsListenerInit();
int brelAgentSignalsListenerClose();
