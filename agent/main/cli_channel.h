// The command-line channel: the Unix socket "clisock" in the data directory between the
// command line (client side) and the daemon's main thread (server side), with a stop pipe
// that ends the daemon's wait for clients.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// Name of the socket in the data directory; it is created with mode 0600.
constexpr char CLI_SOCKET_NAME[] = "clisock";
// Bytes of one request, seconds a request may take to start arriving, and the seconds more
// it may take to complete once its first bytes arrived.
constexpr int32_t CLI_REQUEST_SIZE = 5128;
constexpr int32_t CLI_REQUEST_SECONDS = 5;
constexpr int32_t CLI_REQUEST_EXTRA_SECONDS = 3;
// Listen backlog of the socket.
constexpr int32_t CLI_BACKLOG = 5;

// One request as it travels: the command id, the parameter count and ten parameter fields.
struct CliServiceRequest {
    int32_t id;
    int32_t count;
    char params[AGENT_MAX_PARAMS][AGENT_PARAM_SIZE];
};
static_assert(sizeof(CliServiceRequest) == CLI_REQUEST_SIZE, "the request is 5128 bytes");

// --- Server side (the daemon's main thread; stopServer from any thread) ---

// Creates the stop pipe and the listening socket (an old socket file is removed first). The
// data directory must be a directory owned by root without group or other write permission.
// Returns AGENT_RC_CHANNEL_DONE, or AGENT_RC_CHANNEL_ERROR (traced).
[[nodiscard]] AgentReturnCode initServer();
// Asks the wait for clients to end. Returns AGENT_RC_CHANNEL_DONE, or AGENT_RC_CHANNEL_ERROR
// when the stop pipe cannot be written.
AgentReturnCode stopServer();
// Closes the listening socket and the stop pipe and removes the socket file. Returns
// AGENT_RC_CHANNEL_DONE.
AgentReturnCode closeServer();
// Waits for a client or a stop. A client whose peer is not root is closed unserved. Returns
// AGENT_RC_CHANNEL_DONE a client was accepted, AGENT_RC_STOPPED a stop was asked (every later
// wait returns it too), AGENT_RC_CHANNEL_ERROR (also for a refused client).
[[nodiscard]] AgentReturnCode waitClientRequest();
// Reads the client's request: it must start arriving within CLI_REQUEST_SECONDS and be
// complete CLI_REQUEST_EXTRA_SECONDS after that. Returns AGENT_RC_CHANNEL_DONE,
// AGENT_RC_TIMEOUT, or AGENT_RC_CHANNEL_ERROR (short request, read error, stop); on any result
// but AGENT_RC_CHANNEL_DONE the client connection is closed.
[[nodiscard]] AgentReturnCode readService(CliServiceRequest* request);
// Writes the answer and closes the client connection. Returns AGENT_RC_CHANNEL_DONE, or
// AGENT_RC_CHANNEL_ERROR.
AgentReturnCode answService(int32_t answer);

// --- Client side (the command line) ---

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
