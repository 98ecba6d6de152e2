// The command-line channel: the client side that sends a command to the daemon.
#pragma once

#include <cstdint>

struct AgentCommand;

// Connects to the daemon. Returns 3 connected, 6 daemon not running, 7 daemon busy, 4 error.
int initClient();
// Sends the command's id, count and parameters. Returns 3, or 4 on failure.
int askService(const AgentCommand* command);
// Waits without a time limit for the daemon's answer. Returns 3, 9 time-out, or 4 error.
int getServiceAnsw(int32_t* answer);
// Closes the connection. Returns 3.
int closeClient();
