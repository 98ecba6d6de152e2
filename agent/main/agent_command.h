// The command-line command record and the handler type shared by every command handler.
#pragma once

#include <cstdint>

// Most parameters a command carries, and the size of one parameter field (511 characters
// and the NUL).
constexpr int32_t AGENT_MAX_PARAMS = 10;
constexpr int32_t AGENT_PARAM_SIZE = 512;
// Longest option text of the command table.
constexpr int32_t AGENT_OPTION_SIZE = 32;

// A command handler: takes the parameter fields and their count (none: null, 0) and returns
// an AgentReturnCode.
typedef int32_t (*AgentCommandHandler)(char (*params)[AGENT_PARAM_SIZE], int32_t count);

// One row of the command table.
struct AgentCommandRow {
    char option[AGENT_OPTION_SIZE];
    int32_t id;
    int32_t supported;
    int32_t daemon; // 1: the command runs in the daemon
    AgentCommandHandler handler;
};

// The command the front end builds: its table row, then the parameters and their count.
struct AgentCommand {
    AgentCommandRow row;
    char params[AGENT_MAX_PARAMS][AGENT_PARAM_SIZE];
    int32_t count;
};

// Command ids: the rows of the command table.
enum AgentCommandId : int32_t {
    CLI_CMD_START = 0,            // -g
    CLI_CMD_STOP = 1,             // -e
    CLI_CMD_CAPTURE = 2,          // -capture
    CLI_CMD_PLUGIN = 3,           // -p
    CLI_CMD_EMPTY = 4,            // the empty option
    CLI_CMD_FOREGROUND = 5,       // -f
    CLI_CMD_VERSION = 6,          // -v
    CLI_CMD_REMOVE = 7,           // -r
    CLI_CMD_RELOAD = 8,           // -reload
    CLI_CMD_INSTALL = 9,          // -i
    CLI_CMD_IMPCERT = 10,         // -impcert
    CLI_CMD_SSLRELOAD = 11,       // -sslreload
    CLI_CMD_SCAN = 12,            // -s
    CLI_CMD_RESETCACHE = 13,      // -resetcache
    CLI_CMD_CLONE = 14,           // -clone
    CLI_CMD_SW = 15,              // -sw
    CLI_CMD_HW = 16,              // -hw
    CLI_CMD_PARAM = 17,           // -param
    CLI_CMD_READ_PARAMETERS = 18, // -read_parameters
    CLI_CMD_PREPARE_UPLOAD = 19,  // -prepare_upload
    CLI_CMD_CMDS = 20,            // -cmds
    CLI_CMD_DUMP_CMDS = 21,       // -dump_cmds
    CLI_CMD_SET = 22,             // -set
    CLI_CMD_SWSCAN = 23,          // -swscan
    CLI_CMD_SCANFS = 24,          // -scanfs
    CLI_CMD_INNERIMPCERT = 25,    // -innerimpcert
    CLI_CMD_FULLHW = 26,          // -fullhw
    CLI_CMD_SELFUPDATE = 27,      // -selfupdate
};
constexpr int32_t AGENT_CLI_COMMAND_COUNT = 28;
