// The agent program's entry: the role of the process, the start-up in its fixed order, the
// command or the daemon, and the clean-up.
#pragma once

#include <atomic>
#include <cstdint>

// Execution types of the process.
enum AgentExecType : int32_t { EXEC_TYPE_CLI = 0, EXEC_TYPE_DAEMON_CHILD = 2 };

// Start-up exit statuses that do not come from a command.
enum : int32_t {
    EXIT_DIRS_FAILED = 1,
    EXIT_CONF_FAILED = 22,
    EXIT_LOGGER_FAILED = 23,
};

// The execution type of this process.
extern int32_t agentExecType;
// Set by -clone once the daemon is stopped: main then removes the agent's files.
extern std::atomic<int32_t> cloneCmdDeleteFiles;

// 0 when standard input is a terminal, else 2.
int32_t getAgentExecType();
// The program's main. Returns the process exit status.
int kestrunMain(int argc, char** argv);
