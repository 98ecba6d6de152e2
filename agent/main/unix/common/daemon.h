// The daemon life cycle: the single-instance lock, the -g start with its status pipe, the
// daemon's start steps and service loop, the foreground run and the stop.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// Size of the start status header on the status pipe: int32 code, int32 text length.
constexpr int32_t START_STATUS_HEADER_SIZE = 8;
// Longest status text get_msg accepts, in bytes.
constexpr int32_t START_STATUS_TEXT_MAX = 4096;
// Name of the lock file in the data directory; it is created with mode 0600.
constexpr char AGENT_LOCK_FILE[] = ".agentpid.dat";

// The -g handler: starts the daemon and returns the last status it reported (0 started, 12
// already running, 2 failed or a start-up code), or 2 when it could not be started or ended
// without reporting.
AgentReturnCode startAsDaemon(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// The daemon-side -e handler: runs the ordered shutdown and returns 5 (stopped).
AgentReturnCode stopAgentCMD(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// The -f handler: runs the service in this process. Returns 20 after a normal stop, else the
// start failure code (2 also when a daemon runs already).
AgentReturnCode serviceMainNotDeamon(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// Runs the daemon in the daemon child. Returns 20 after a normal stop, else a failure code
// (12 when a daemon runs already).
AgentReturnCode dispatchService();
// Asks the service loop to stop (the SIGTERM work). Returns the result of stopServer.
AgentReturnCode stopAgent();

// Results of isDaemonRunning.
enum DaemonRunningResult : int32_t {
    DAEMON_NOT_RUNNING = 0,
    DAEMON_RUNNING = 1,
    DAEMON_RUNNING_ERROR = 2, // the lock file cannot be opened or tested (traced)
};

// Tells whether a process holds the lock. Never to be called by the daemon itself: closing
// the lock file would release its own lock.
[[nodiscard]] DaemonRunningResult isDaemonRunning();
// Waits until no process holds the lock, at most `seconds`. The daemon answers a stop before
// its process has ended; a start right after the stop must not find it still running.
// Returns true when the lock is free.
[[nodiscard]] bool waitDaemonEnd(int32_t seconds);

// Results of the status pipe messages.
enum StatusPipeResult : int32_t {
    STATUS_SENT = 0,
    STATUS_NOT_SENT = 1, // a write or read failed, or the text length is out of range
};

// Writes one start status message (header, then `length` bytes of `text`) to `fd`.
[[nodiscard]] StatusPipeResult put_msg(int fd, int32_t code, const char* text, int32_t length);
// Reads one start status message from `fd`, writes its text to standard output and stores the
// code through `code`.
[[nodiscard]] StatusPipeResult get_msg(int fd, int32_t* code);
// Reports `code` without text on the status pipe (descriptor 0), closes it and puts /dev/null
// on descriptor 0 in its place.
void notifyFatherProc(int32_t code);

// Results of isVaskitRequired.
enum VaskitRequiredResult : int32_t {
    VASKIT_REQUIRED = 0,
    VASKIT_REQUIRED_ERROR = 1, // security_level missing or not valid (traced)
    VASKIT_NOT_REQUIRED = 21,
};
// Whether secure communication is configured: security_level 1 or 2.
[[nodiscard]] VaskitRequiredResult isVaskitRequired();

// Results of checkVaskitPrerequisites.
enum PrerequisiteResult : int32_t {
    PREREQUISITES_MET = 0,
    PREREQUISITES_FAILED = 1, // the script cannot be started or exits non-zero (traced)
};
// Runs the toolkit's prerequisite script "private_checkinstall" of `toolkitDir` and traces its
// output lines.
[[nodiscard]] PrerequisiteResult checkVaskitPrerequisites(const char* toolkitDir);
