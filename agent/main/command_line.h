// The command-line front end: the command table, the argument check, the local or daemon run
// of one command, and the mapping of its AgentReturnCode to a catalogue message and the
// process exit status.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"
#include "agent/main/command_queue.h"

struct CliServiceRequest;

// The command table; the row number is the command id.
extern const AgentCommandRow agentCommands[AGENT_CLI_COMMAND_COUNT];

// One row of the return-code mapping: the codes first..last, returned by command `command`
// (-1: any command), are logged as catalogue message `message` (-1: none), plus
// (code - first) when `step` is 1; `withName` 1 gives the message the program name as its
// argument; `exitZero` 1 makes the exit status 0 instead of the code.
struct AgentReturnMessage {
    int32_t first;
    int32_t last;
    int32_t command;
    int32_t message;
    int32_t step;
    int32_t withName;
    int32_t exitZero;
};

// The row that maps `code` returned by command `commandId`; the first matching row wins.
// Never null: every int32 value has a row.
const AgentReturnMessage* agentReturnMessage(int32_t code, int32_t commandId);
// The catalogue message of a row for `code` (-1: none) and the exit status.
int32_t agentReturnMessageNumber(const AgentReturnMessage* row, int32_t code);
int32_t agentExitStatus(const AgentReturnMessage* row, int32_t code);

// Results of building a command.
enum ParseResult : int32_t {
    PARSE_OK = 0,
    PARSE_FAILED = 1,
};

// Builds `command` from the argument list (argv[0] the program path, argv[1] the option).
// Returns PARSE_OK, or PARSE_FAILED for an unknown option, a wrong argument count or an
// argument longer than 511 characters.
[[nodiscard]] ParseResult parse(int argc, char** argv, AgentCommand* command);
// Copies the row whose option is `option` (exact match). Returns PARSE_OK, or PARSE_FAILED
// when none has it.
[[nodiscard]] ParseResult getCommand(const char* option, AgentCommand* command);
// Copies the row of command `id`. Returns PARSE_OK, or PARSE_FAILED when there is no such row.
[[nodiscard]] ParseResult getCommand_from_id(int32_t id, AgentCommand* command);
// Runs the command's handler in this process with its parameters. Returns its result.
AgentReturnCode executeCommand(AgentCommand* command);
// Sends the command to the daemon. Returns the daemon's answer or a channel result
// (AGENT_RC_CHANNEL_ERROR, AGENT_RC_STOPPED, AGENT_RC_NOT_RUNNING, AGENT_RC_BUSY,
// AGENT_RC_TIMEOUT).
AgentReturnCode runDaemonCommand(AgentCommand* command);
// Prints the usage on the console logger.
void printHelp();
// Runs one command line and logs its result. Returns the process exit status
// (AGENT_RC_UNEXPECTED for a wrong command line, AGENT_RC_NOT_SUPPORTED for a command that is
// not supported).
int32_t processCommand(int argc, char** argv);

// The daemon side of one exchange: waits for a client or the stop, reads its request, runs
// it and answers. Returns AGENT_RC_STOPPED when the service loop must end (a stop request or
// a stop command, which is not answered), else the command's result or the channel's failure.
AgentReturnCode handleCLIRequest();
// Runs a request in the daemon. Refuses with AGENT_RC_FAILED an id outside the table, a
// command that runs only in the command line, a count outside 0..10 and a parameter field
// without its NUL; the parameters reach only the commands that take them.
AgentReturnCode executeDaemonCommand(const CliServiceRequest* request);
// Queues a one-off run of a scheduled command's handler 10 s from now, repeated every 10 s
// until it succeeds (pushCLICommand). Returns AGENT_RC_SCHEDULED, or AGENT_RC_SCHEDULE_FAILED.
AgentReturnCode scheduleCLICommands(CommandHandler handler);
