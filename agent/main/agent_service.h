// The daemon's service initialisation, the start of agent work and the ordered shutdown.
#pragma once

#include <atomic>
#include <cstdint>

// 1 from the start of the ordered shutdown on; read by the task-permission manager.
extern std::atomic<int32_t> stopping_agent;

// Results of serviceInitialization.
enum ServiceInitResult : int32_t {
    SERVICE_INIT_OK = 0,
    SERVICE_INIT_FAILED = 1,    // configuration values released after a communication failure
    SERVICE_INIT_NO_CACHE = -1, // the state caches cannot be created
};

// Results of initAgentInfo (success is 1 here).
enum AgentInfoResult : int32_t {
    AGENT_INFO_FAILED = 0, // the id is missing or cannot be expanded
    AGENT_INFO_OK = 1,
};

// Initialises the service in the daemon.
[[nodiscard]] ServiceInitResult serviceInitialization();
// Starts the agent threads, runs the first hardware scan and queues Plug In. Returns 0.
int startAgent();
// The ordered shutdown of the daemon. Returns 0.
int serviceFinalization();
// Resets the agent state values and expands the agent id in kestrun.ini.
[[nodiscard]] AgentInfoResult initAgentInfo();
// Traces every configuration key with its value.
void printConfigurationParameters();
