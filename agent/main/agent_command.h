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
    CMD_START = 0,            // -g
    CMD_STOP = 1,             // -e
    CMD_CAPTURE = 2,          // -capture
    CMD_PLUGIN = 3,           // -p
    CMD_EMPTY = 4,            // the empty option
    CMD_FOREGROUND = 5,       // -f
    CMD_VERSION = 6,          // -v
    CMD_REMOVE = 7,           // -r
    CMD_RELOAD = 8,           // -reload
    CMD_INSTALL = 9,          // -i
    CMD_IMPCERT = 10,         // -impcert
    CMD_SSLRELOAD = 11,       // -sslreload
    CMD_SCAN = 12,            // -s
    CMD_RESETCACHE = 13,      // -resetcache
    CMD_CLONE = 14,           // -clone
    CMD_SW = 15,              // -sw
    CMD_HW = 16,              // -hw
    CMD_PARAM = 17,           // -param
    CMD_READ_PARAMETERS = 18, // -read_parameters
    CMD_PREPARE_UPLOAD = 19,  // -prepare_upload
    CMD_CMDS = 20,            // -cmds
    CMD_DUMP_CMDS = 21,       // -dump_cmds
    CMD_SET = 22,             // -set
    CMD_SWSCAN = 23,          // -swscan
    CMD_SCANFS = 24,          // -scanfs
    CMD_INNERIMPCERT = 25,    // -innerimpcert
    CMD_FULLHW = 26,          // -fullhw
    CMD_SELFUPDATE = 27,      // -selfupdate
};
constexpr int32_t AGENT_COMMAND_COUNT = 28;
