// The command-line channel: the client side that sends a command to the daemon.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// Connects to the daemon. Returns AGENT_RC_CHANNEL_DONE connected, AGENT_RC_NOT_RUNNING,
// AGENT_RC_BUSY, or AGENT_RC_CHANNEL_ERROR.
[[nodiscard]] AgentReturnCode initClient();
// Sends the command's id, count and parameters. Returns AGENT_RC_CHANNEL_DONE, or
// AGENT_RC_CHANNEL_ERROR.
[[nodiscard]] AgentReturnCode askService(const AgentCommand* command);
// Waits without a time limit for the daemon's answer. Returns AGENT_RC_CHANNEL_DONE,
// AGENT_RC_TIMEOUT, or AGENT_RC_CHANNEL_ERROR.
[[nodiscard]] AgentReturnCode getServiceAnsw(int32_t* answer);
// Closes the connection. Returns AGENT_RC_CHANNEL_DONE.
AgentReturnCode closeClient();
