// The daemon's service initialisation, the start of agent work and the ordered shutdown.
#pragma once

#include <atomic>
#include <cstdint>

// 1 from the start of the ordered shutdown on; read by the task-permission manager.
extern std::atomic<int32_t> stopping_agent;

// Initialises the service in the daemon. Returns 0, -1 when the state caches cannot be
// created, 1 on any other failure (configuration values released after a communication
// failure).
int serviceInitialization();
// Starts the agent threads, runs the first hardware scan and queues Plug In. Returns 0.
int startAgent();
// The ordered shutdown of the daemon. Returns 0.
int serviceFinalization();
// Resets the agent state values and expands the agent id in kestrun.ini. Returns 1, or 0
// when the id is missing or cannot be expanded.
int initAgentInfo();
// Traces every configuration key with its value.
void printConfigurationParameters();
