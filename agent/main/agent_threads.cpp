// The daemon's agent threads. The threads are not built yet: nothing is created or started.
#include "agent/main/agent_threads.h"

#include "agent/common/trace/trace.h"

int brelAgentInitThreads() {
    TRACE_MIN(START_STOP, "brelAgentInitThreads - the agent threads are not available");
    return 0;
}

int brelAgentStartThreads() {
    TRACE_MIN(START_STOP, "brelAgentStartThreads - the agent threads are not available");
    return 0;
}

int brelAgentStopThreads() {
    TRACE_MIN(START_STOP, "brelAgentStopThreads - the agent threads are not available");
    return 0;
}
