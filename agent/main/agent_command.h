// The command-line command record and the handler type shared by every command handler.
#pragma once

#include <cstdint>

// Most parameters a command carries, and the size of one parameter field (511 characters
// and the NUL).
constexpr int32_t AGENT_MAX_PARAMS = 10;
constexpr int32_t AGENT_PARAM_SIZE = 512;
// Longest option text of the command table.
constexpr int32_t AGENT_OPTION_SIZE = 32;

// The result of every command-line command, of the daemon's answer and of the process (the
// exit status, except 0 for AGENT_RC_SCHEDULED, AGENT_RC_CATALOG_IMPORTED and
// AGENT_RC_CATALOG_EXPORTED). The command-line channel reuses the space for its own results
// (AGENT_RC_CHANNEL_*). Each code prints at most one catalogue message (command_line.h).
enum AgentReturnCode : int32_t {
    AGENT_RC_EXEC_FAILED = -1, // -impcert: the inner import could not be executed
    AGENT_RC_OK = 0,
    AGENT_RC_FAILED = 1,
    AGENT_RC_START_FAILED = 2,
    AGENT_RC_CHANNEL_DONE = 3, // the channel's step succeeded
    AGENT_RC_CHANNEL_ERROR = 4,
    AGENT_RC_STOPPED = 5,
    AGENT_RC_NOT_RUNNING = 6,
    AGENT_RC_BUSY = 7,
    AGENT_RC_FAILED_8 = 8, // 8, 17, 21 and 27: no meaning of their own, printed as AGENT_RC_FAILED
    AGENT_RC_TIMEOUT = 9,
    AGENT_RC_START_ERROR = 10,
    AGENT_RC_STOP_FAILED = 11,
    AGENT_RC_ALREADY_RUNNING = 12,
    AGENT_RC_NOT_INSTALLED = 13,
    AGENT_RC_SERVICE_DELETE_FAILED = 14,
    AGENT_RC_ALREADY_INSTALLED = 15,
    AGENT_RC_SERVICE_CREATE_FAILED = 16,
    AGENT_RC_FAILED_17 = 17,
    AGENT_RC_SCHEDULE_FAILED = 18,
    AGENT_RC_SCHEDULED = 19,
    AGENT_RC_NO_MESSAGE = 20,
    AGENT_RC_FAILED_21 = 21,
    AGENT_RC_CONF_FAILED = 22,
    AGENT_RC_LOGGER_FAILED = 23,
    AGENT_RC_NOT_SUPPORTED = 24,
    AGENT_RC_UNEXPECTED = 25, // an unexpected result; also the exit of a wrong command line
    AGENT_RC_CONF_DEFAULTS_USED = 26,
    AGENT_RC_FAILED_27 = 27,
    AGENT_RC_SCANNER_INIT_FAILED = 28,
    AGENT_RC_PRIVATE_CERT_IMPORT_FAILED = 29,
    AGENT_RC_CERT_AGENT_ID_DIFFERS = 30,
    AGENT_RC_CERT_ORGANIZATION_DIFFERS = 31,
    AGENT_RC_IMPORT_FAILED = 32,
    AGENT_RC_CERT_NOT_VALID_NOW = 33,
    AGENT_RC_CERT_IMPORT_FAILED = 34,
    AGENT_RC_CERT_EXTRACTION_FAILED = 35,
    AGENT_RC_INPUT_FILE_NOT_REMOVED = 36,
    AGENT_RC_NEWER_CERT_EXISTS = 37,
    AGENT_RC_CLOCK_NOT_ALIGNED = 38,
    AGENT_RC_INTERNAL_PROBLEM = 39,
    AGENT_RC_INPUT_FILE_NOT_FOUND = 40,
    AGENT_RC_IMPORT_COMMAND_FAILED = 41,
    AGENT_RC_EXPORT_COMMAND_FAILED = 42,
    AGENT_RC_EXPORT_FAILED = 43,
    AGENT_RC_CATALOG_IMPORTED = 44,
    AGENT_RC_CATALOG_EXPORTED = 45,
    AGENT_RC_CATALOG_NOT_VALID = 46,
    AGENT_RC_SW_SCAN_INCOMPLETE = 47,
    AGENT_RC_HW_SCAN_INCOMPLETE = 48,
    AGENT_RC_SCAN_PLUGIN_FAILED = 49,
    AGENT_RC_SCAN_UPLOAD_FAILED = 50,
    AGENT_RC_AGENT_BUSY = 51,
    AGENT_RC_NO_SUCH_PARAMETER = 52,
    AGENT_RC_NOT_RELOADABLE = 53,
    AGENT_RC_VALUE_NOT_VALID = 54,
    AGENT_RC_EXPIRED_CERT_IN_CHAIN = 55,
    AGENT_RC_INSTRUMENTATION_PROBLEM = 56,
    AGENT_RC_CHANGED_BUT_PLUGIN_FAILED = 57,
    AGENT_RC_SSL_PREREQUISITES_MISSING = 58,
    AGENT_RC_NOT_VALID_WITH_PLAIN = 59,
    AGENT_RC_CAPACITY_NOT_CONSISTENT = 60,
    AGENT_RC_MIGRATION_IN_PROGRESS = 61,
    AGENT_RC_HW_SCAN_NOT_UPLOADED = 62,
    AGENT_RC_STILL_PROCESSING = 63, // printed as AGENT_RC_BUSY
    AGENT_RC_AGENT_CURRENT = 64,
    AGENT_RC_UPDATE_STARTING = 65,
    AGENT_RC_AGENT_NOT_RECOGNIZED = 66,
};

// A command handler: takes the parameter fields and their count (none: null, 0).
typedef AgentReturnCode (*AgentCommandHandler)(char (*params)[AGENT_PARAM_SIZE], int32_t count);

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
