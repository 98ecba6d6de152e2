// The command-line front end: one command per process, run here or in the daemon, and its
// result turned into one catalogue message and the exit status.
#include "agent/main/command_line.h"

#include <climits>
#include <cstring>
#include <unistd.h>

#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/main/cert_config_commands.h"
#include "agent/main/cli_channel.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/unix/common/boot_script.h"
#include "agent/main/unix/common/daemon.h"
#include "agent/main/work_commands.h"

// clang-format off
const AgentCommandRow agentCommands[AGENT_CLI_COMMAND_COUNT] = {
    {"-g", CLI_CMD_START, 1, 0, startAsDaemon},
    {"-e", CLI_CMD_STOP, 1, 1, stopAgentCMD},
    {"-capture", CLI_CMD_CAPTURE, 1, 0, captureCoreData},
    {"-p", CLI_CMD_PLUGIN, 1, 1, execPlugin},
    {"", CLI_CMD_EMPTY, 1, 1, scheduleInventory},
    {"-f", CLI_CMD_FOREGROUND, 1, 0, serviceMainNotDeamon},
    {"-v", CLI_CMD_VERSION, 1, 0, printVersion},
    {"-r", CLI_CMD_REMOVE, 1, 0, serviceRemove},
    {"-reload", CLI_CMD_RELOAD, 1, 1, reload_configuration_file},
    {"-i", CLI_CMD_INSTALL, 1, 0, serviceInstall},
    {"-impcert", CLI_CMD_IMPCERT, 1, 0, importCertificate},
    {"-sslreload", CLI_CMD_SSLRELOAD, 1, 1, SSLReload},
    {"-s", CLI_CMD_SCAN, 1, 1, scheduleInventory},
    {"-resetcache", CLI_CMD_RESETCACHE, 1, 0, execResetCache},
    {"-clone", CLI_CMD_CLONE, 1, 0, prepareAgentClone},
    {"-sw", CLI_CMD_SW, 1, 1, execSyncSwScan},
    {"-hw", CLI_CMD_HW, 1, 1, execSyncHwScan},
    {"-param", CLI_CMD_PARAM, 1, 1, getNewParameters},
    {"-read_parameters", CLI_CMD_READ_PARAMETERS, 1, 1, readParametersFile},
    {"-prepare_upload", CLI_CMD_PREPARE_UPLOAD, 1, 1, prepareUpload},
    {"-cmds", CLI_CMD_CMDS, 1, 0, execCmds},
    {"-dump_cmds", CLI_CMD_DUMP_CMDS, 1, 1, dumpCmds},
    {"-set", CLI_CMD_SET, 1, 1, setConfigValue},
    {"-swscan", CLI_CMD_SWSCAN, 1, 1, execFennSwScan},
    {"-scanfs", CLI_CMD_SCANFS, 1, 1, execFennFsScan},
    {"-innerimpcert", CLI_CMD_INNERIMPCERT, 1, 0, innerImportCertificate},
    {"-fullhw", CLI_CMD_FULLHW, 1, 1, execFullHwScan},
    {"-selfupdate", CLI_CMD_SELFUPDATE, 1, 1, execSelfUpdate},
};
// clang-format on

namespace {

// A one-off run from the command line: its delay and its retry period, in seconds.
constexpr int32_t CLI_COMMAND_DELAY = 10;
constexpr int32_t CLI_COMMAND_PERIOD = 10;
// Seconds a stop waits for the daemon process to release its lock.
constexpr int32_t STOP_END_WAIT = 30;

// The code-to-message mapping, searched in order; together the rows cover every int32.
// clang-format off
constexpr AgentReturnMessage returnMessages[] = {
    // first, last, command, message, step, withName, exitZero
    {AGENT_RC_OK, AGENT_RC_OK, CLI_CMD_START, 1, 0, 0, 0},
    {AGENT_RC_OK, AGENT_RC_OK, -1, 14, 0, 0, 0},
    {AGENT_RC_FAILED, AGENT_RC_FAILED, -1, 15, 0, 0, 0},
    {AGENT_RC_START_FAILED, AGENT_RC_START_FAILED, -1, 20, 0, 0, 0},
    {AGENT_RC_CHANNEL_DONE, AGENT_RC_CHANNEL_DONE, -1, 15, 0, 0, 0},
    {AGENT_RC_CHANNEL_ERROR, AGENT_RC_CHANNEL_ERROR, -1, 18, 0, 0, 0},
    {AGENT_RC_STOPPED, AGENT_RC_STOPPED, -1, 3, 0, 0, 0},
    {AGENT_RC_NOT_RUNNING, AGENT_RC_NOT_RUNNING, CLI_CMD_STOP, 7, 0, 1, 0},
    {AGENT_RC_NOT_RUNNING, AGENT_RC_NOT_RUNNING, -1, 16, 0, 0, 0},
    {AGENT_RC_BUSY, AGENT_RC_BUSY, -1, 17, 0, 0, 0},
    {AGENT_RC_FAILED_8, AGENT_RC_FAILED_8, -1, 15, 0, 0, 0},
    {AGENT_RC_TIMEOUT, AGENT_RC_TIMEOUT, -1, 19, 0, 0, 0},
    {AGENT_RC_START_ERROR, AGENT_RC_START_ERROR, -1, 20, 0, 0, 0},
    {AGENT_RC_STOP_FAILED, AGENT_RC_STOP_FAILED, -1, 4, 0, 0, 0},
    {AGENT_RC_ALREADY_RUNNING, AGENT_RC_ALREADY_RUNNING, -1, 6, 0, 1, 0},
    {AGENT_RC_NOT_INSTALLED, AGENT_RC_NOT_INSTALLED, -1, 8, 0, 1, 0},
    {AGENT_RC_SERVICE_DELETE_FAILED, AGENT_RC_SERVICE_DELETE_FAILED, -1, 21, 0, 0, 0},
    {AGENT_RC_ALREADY_INSTALLED, AGENT_RC_ALREADY_INSTALLED, -1, 5, 0, 1, 0},
    {AGENT_RC_SERVICE_CREATE_FAILED, AGENT_RC_SERVICE_CREATE_FAILED, -1, 22, 0, 0, 0},
    {AGENT_RC_FAILED_17, AGENT_RC_FAILED_17, -1, 15, 0, 0, 0},
    {AGENT_RC_SCHEDULE_FAILED, AGENT_RC_SCHEDULE_FAILED, -1, 24, 0, 0, 0},
    {AGENT_RC_SCHEDULED, AGENT_RC_SCHEDULED, -1, 25, 0, 0, 1},
    {AGENT_RC_NO_MESSAGE, AGENT_RC_NO_MESSAGE, -1, -1, 0, 0, 0},
    {AGENT_RC_FAILED_21, AGENT_RC_FAILED_21, -1, 15, 0, 0, 0},
    {AGENT_RC_CONF_FAILED, AGENT_RC_CONF_FAILED, -1, 27, 0, 0, 0},
    {AGENT_RC_LOGGER_FAILED, AGENT_RC_UNEXPECTED, -1, 15, 0, 0, 0},
    {AGENT_RC_CONF_DEFAULTS_USED, AGENT_RC_CONF_DEFAULTS_USED, -1, 29, 0, 0, 0},
    {AGENT_RC_FAILED_27, AGENT_RC_FAILED_27, -1, 15, 0, 0, 0},
    {AGENT_RC_SCANNER_INIT_FAILED, AGENT_RC_SCANNER_INIT_FAILED, -1, 32, 0, 0, 0},
    {AGENT_RC_PRIVATE_CERT_IMPORT_FAILED, AGENT_RC_PRIVATE_CERT_IMPORT_FAILED, -1, 39, 0, 0, 0},
    {AGENT_RC_CERT_AGENT_ID_DIFFERS, AGENT_RC_CERT_AGENT_ID_DIFFERS, -1, 34, 0, 0, 0},
    {AGENT_RC_CERT_ORGANIZATION_DIFFERS, AGENT_RC_CERT_ORGANIZATION_DIFFERS, -1, 36, 0, 0, 0},
    {AGENT_RC_IMPORT_FAILED, AGENT_RC_IMPORT_FAILED, -1, 37, 0, 0, 0},
    {AGENT_RC_CERT_NOT_VALID_NOW, AGENT_RC_EXPORT_FAILED, -1, 40, 1, 0, 0},
    {AGENT_RC_CATALOG_IMPORTED, AGENT_RC_CATALOG_EXPORTED, -1, 51, 1, 0, 1},
    {AGENT_RC_CATALOG_NOT_VALID, AGENT_RC_CHANGED_BUT_PLUGIN_FAILED, -1, 53, 1, 0, 0},
    {AGENT_RC_SSL_PREREQUISITES_MISSING, AGENT_RC_SSL_PREREQUISITES_MISSING, -1, 31, 0, 0, 0},
    {AGENT_RC_NOT_VALID_WITH_PLAIN, AGENT_RC_MIGRATION_IN_PROGRESS, -1, 66, 1, 0, 0},
    {AGENT_RC_HW_SCAN_NOT_UPLOADED, AGENT_RC_HW_SCAN_NOT_UPLOADED, -1, 108, 0, 0, 0},
    {AGENT_RC_STILL_PROCESSING, AGENT_RC_STILL_PROCESSING, -1, 17, 0, 0, 0},
    {AGENT_RC_AGENT_CURRENT, AGENT_RC_AGENT_NOT_RECOGNIZED, -1, 117, 1, 0, 0},
    {AGENT_RC_AGENT_NOT_RECOGNIZED + 1, INT32_MAX, -1, 15, 0, 0, 0},
    {INT32_MIN, -1, -1, 15, 0, 0, 0},
};
// clang-format on

// Arguments accepted after an option; any option not listed takes none.
struct ArgumentCount {
    // Compared with the whole of argv[1]; `least` and `most` are inclusive bounds on the arguments
    // after it. `most` must not exceed AGENT_MAX_PARAMS, because parse fills one parameter field
    // for each argument.
    const char* option;
    int32_t least;
    int32_t most;
};
// clang-format off
constexpr ArgumentCount argumentCounts[] = {
    {"-impcert", 2, 2},
    {"-innerimpcert", 1, 1},
    {"-param", 1, 1},
    {"-set", 2, 2},
    {"-scanfs", 1, 8},
    {"-swscan", 1, 8},
    {"-read_parameters", 2, 8},
    {"-selfupdate", 0, 1},
};
// clang-format on

// The catalogue message text argument naming the program.
constexpr const char* programName = "kestrun";

// Logs one catalogue message, with `argument` as its single string parameter when it is not null.
void logMessage(QulObject* logger, int32_t number, const char* argument) {
    // A number of -1, which agentReturnMessageNumber gives for "no message", is dropped here, and
    // so is a number past the end of the catalogue array.
    if (number <= 0 || number >= MARLAGT_COUNT)
        return;
    if (argument != nullptr)
        QulLogMsg(logger, marlagt[0], MARLAGT_SET, number, marlagt[number], QUL_PARM_STRING,
                  argument, QUL_PARM_END);
    else
        QulLogMsg(logger, marlagt[0], MARLAGT_SET, number, marlagt[number], QUL_PARM_END);
}

// The codes at which the stop command is not sent again.
bool stopIsFinal(AgentReturnCode r) {
    // Any code not listed, such as AGENT_RC_OK, makes processCommand wait a second and send the
    // stop again.
    static constexpr AgentReturnCode final[] = {
        AGENT_RC_FAILED,  AGENT_RC_START_FAILED, AGENT_RC_CHANNEL_ERROR,
        AGENT_RC_STOPPED, AGENT_RC_NOT_RUNNING,  AGENT_RC_BUSY,
        AGENT_RC_TIMEOUT, AGENT_RC_STOP_FAILED,  AGENT_RC_NO_MESSAGE};
    for (AgentReturnCode f : final)
        if (r == f)
            return true;
    return false;
}

// The daemon commands whose handlers take the request's parameters.
bool takesParameters(int32_t id) {
    // A daemon command missing from this list is called with a null parameter array and a count of
    // 0, even if the client sent parameters. A new command whose handler reads parameters must be
    // added here.
    static constexpr int32_t withParameters[] = {CLI_CMD_PARAM,  CLI_CMD_READ_PARAMETERS,
                                                 CLI_CMD_SET,    CLI_CMD_SWSCAN,
                                                 CLI_CMD_SCANFS, CLI_CMD_SELFUPDATE};
    for (int32_t p : withParameters)
        if (p == id)
            return true;
    return false;
}

// The `daemon` column decides where the command runs: 1 sends it over the socket, anything else
// calls the handler in this process.
AgentReturnCode runCommand(AgentCommand* command) {
    return command->row.daemon == 1 ? runDaemonCommand(command) : executeCommand(command);
}

} // namespace

const AgentReturnMessage* agentReturnMessage(int32_t code, int32_t commandId) {
    // Rows for one command must stand before the -1 row with the same code. AGENT_RC_OK from
    // CLI_CMD_START gives message 1, while from other commands it skips that row and gives 14.
    // Likewise AGENT_RC_NOT_RUNNING gives 7 for a stop and 16 otherwise.
    for (const AgentReturnMessage& row : returnMessages)
        if (code >= row.first && code <= row.last &&
            (row.command == -1 || row.command == commandId))
            return &row;
    // The last row serves as the fallback, so callers can use the result without a null check.
    return &returnMessages[sizeof returnMessages / sizeof returnMessages[0] - 1];
}

int32_t agentReturnMessageNumber(const AgentReturnMessage* row, int32_t code) {
    if (row->message < 0)
        return -1;
    // A step row maps a run of consecutive codes to consecutive messages. In the row that starts
    // at AGENT_RC_CERT_NOT_VALID_NOW with message 40, the first code gives 40 and the code two
    // above it gives 42. The order of the codes and of the catalogue must therefore stay in step.
    return row->step == 1 ? row->message + (code - row->first) : row->message;
}

int32_t agentExitStatus(const AgentReturnMessage* row, int32_t code) {
    // AGENT_RC_SCHEDULED, for example, is a success with a code of its own and exits with 0; codes
    // in rows without the flag are passed on unchanged.
    return row->exitZero == 1 ? 0 : code;
}

ParseResult getCommand(const char* option, AgentCommand* command) {
    if (option == nullptr || command == nullptr)
        return PARSE_FAILED;
    for (const AgentCommandRow& row : agentCommands)
        if (strcmp(row.option, option) == 0) {
            // The row is copied and the rest of `command` stays as it was, so parameters filled in
            // earlier by parse survive.
            command->row = row;
            return PARSE_OK;
        }
    return PARSE_FAILED;
}

// Searches by the id column, not by position, and like getCommand changes only the row.
ParseResult getCommand_from_id(int32_t id, AgentCommand* command) {
    if (command == nullptr)
        return PARSE_FAILED;
    for (const AgentCommandRow& row : agentCommands)
        if (row.id == id) {
            command->row = row;
            return PARSE_OK;
        }
    return PARSE_FAILED;
}

// Checks the argument count first, then copies the arguments, and looks up the option last. After
// PARSE_FAILED the command may be untouched or partly filled and must not be used.
ParseResult parse(int argc, char** argv, AgentCommand* command) {
    // A call without an option fails here, which makes processCommand print the help.
    if (argc < 2 || argv == nullptr || argv[1] == nullptr || command == nullptr)
        return PARSE_FAILED;
    const char* option = argv[1];
    // The program path and the option are not counted: `-set` with a name and a value has argc 4,
    // so count is 2.
    int32_t count = argc - 2;
    int32_t least = 0;
    int32_t most = 0;
    for (const ArgumentCount& a : argumentCounts)
        if (strcmp(a.option, option) == 0) {
            least = a.least;
            most = a.most;
            break;
        }
    // An option without a row in argumentCounts keeps 0 and 0, so a single extra argument is
    // refused.
    if (count < least || count > most)
        return PARSE_FAILED;
    // Clears all parameter fields, so those after `count` are empty strings and no stack bytes are
    // sent by askService.
    memset(command, 0, sizeof *command);
    for (int32_t i = 0; i < count; i++) {
        // A cut path or value would be a wrong command: refuse what does not fit.
        if (argv[i + 2] == nullptr || strlen(argv[i + 2]) >= AGENT_PARAM_SIZE)
            return PARSE_FAILED;
        // The length check above leaves room for the NUL, so each field is a terminated string:
        // with 512-byte fields, 511 characters is the longest argument.
        memcpy(command->params[i], argv[i + 2], strlen(argv[i + 2]) + 1);
    }
    command->count = count;
    return getCommand(option, command);
}

AgentReturnCode executeCommand(AgentCommand* command) {
    // A row without a handler gives a failure code and not a call through a null pointer.
    if (command == nullptr || command->row.handler == nullptr)
        return AGENT_RC_FAILED;
    return command->row.handler(command->params, command->count);
}

// One full exchange on its own connection: connect, send, wait for the answer, close. The result
// is either a code from the channel or the number the daemon's handler returned, in the same
// AgentReturnCode range, so callers cannot always tell the two apart.
AgentReturnCode runDaemonCommand(AgentCommand* command) {
    AgentReturnCode r = initClient();
    // Nothing to close: initClient keeps no connection unless it succeeds.
    if (r != AGENT_RC_CHANNEL_DONE)
        return r;
    r = askService(command);
    if (r != AGENT_RC_CHANNEL_DONE) {
        TRACE_ERROR(AGENT_CLI, "runDaemonCommand - sending command %d failed: %d", command->row.id,
                    r);
        closeClient();
        return r;
    }
    int32_t answer = 0;
    // This waits as long as the daemon takes to run the command, as the daemon answers only after
    // the handler has returned.
    r = getServiceAnsw(&answer);
    // Closed before the result is looked at, so each of the returns below leaves no connection
    // open.
    closeClient();
    if (r == AGENT_RC_CHANNEL_DONE)
        return static_cast<AgentReturnCode>(answer);
    if (r == AGENT_RC_TIMEOUT)
        return AGENT_RC_TIMEOUT;
    // A stopping daemon closes the connection without answering.
    if (command->row.id == CLI_CMD_STOP)
        return AGENT_RC_STOPPED;
    return r;
}

// Also serves as the response to a wrong command line, so it works without a parsed command.
void printHelp() {
    printVersion(nullptr, 0);
    logMessage(consoleLogger, 10, programName);
    logMessage(consoleLogger, 12, nullptr);
}

// Parses the command, runs it, does the follow-up that some commands need, and then maps the final
// code to one message and the exit status. The follow-up steps may replace `r`, so the mapping
// must come last.
int32_t processCommand(int argc, char** argv) {
    AgentCommand command;
    if (parse(argc, argv, &command) != PARSE_OK) {
        printHelp();
        // `command` may be incomplete after a failed parse, so it is not read on this path.
        return AGENT_RC_UNEXPECTED;
    }
    // The password of -impcert is held in the command only.
    if (command.row.id == CLI_CMD_IMPCERT && argc > 3 && argv[3] != nullptr)
        memset(argv[3], 0, strlen(argv[3]));
    if (command.row.supported == 0) {
        TRACE_MIN(AGENT_CLI, "processCommand:  command not supported: %d ", command.row.id);
        logMessage(messageLogger, 23, nullptr);
        printHelp();
        return AGENT_RC_NOT_SUPPORTED;
    }
    // From here `r` holds the handler's own result or, for a daemon command, possibly a channel
    // failure.
    AgentReturnCode r = runCommand(&command);
    // Marks that `r` now comes from the reload and no longer from the import, which changes how it
    // is judged below.
    bool followUp = false;
    if (r == AGENT_RC_OK &&
        (command.row.id == CLI_CMD_IMPCERT || command.row.id == CLI_CMD_INNERIMPCERT)) {
        // After an import the daemon reloads its secure communication.
        AgentCommand reload;
        memset(&reload, 0, sizeof reload);
        // The row is in the table: the lookup cannot fail.
        (void)getCommand_from_id(CLI_CMD_SSLRELOAD, &reload);
        // Passes the option that caused the reload as the single parameter; the whole option array
        // is copied, including its NUL.
        memcpy(reload.params[0], command.row.option, sizeof command.row.option);
        reload.count = 1;
        r = runDaemonCommand(&reload);
        followUp = true;
    } else if (command.row.id == CLI_CMD_PREPARE_UPLOAD && r == AGENT_RC_NOT_RUNNING) {
        // With no daemon to ask, the staging is done in this process, and its result replaces
        // AGENT_RC_NOT_RUNNING.
        r = prepareUploadStaging(1);
    } else if (command.row.id == CLI_CMD_STOP) {
        int retries = 0;
        // Sends the stop at most six times in all: once through runCommand and up to five times
        // here, a second apart. A code in stopIsFinal ends the loop early.
        while (!stopIsFinal(r) && retries < 5) {
            retries++;
            TRACE_MIN(AGENT_CLI,
                      "processCommand: Daemon returned retVal=%d when stopping the agent. "
                      "Trying to stop again: iteration %d.",
                      r, retries);
            sleep(1);
            r = runDaemonCommand(&command);
        }
        // If the daemon was reached at first and is gone on a retry, the stop has worked. With no
        // retries, AGENT_RC_NOT_RUNNING stands and the user is told that nothing was running.
        if (r == AGENT_RC_NOT_RUNNING && retries > 0)
            r = AGENT_RC_STOPPED;
        // The closed connection only shows that the daemon is stopping, so wait for its lock
        // before returning; otherwise a start issued right afterwards could still find it held. If
        // the wait runs out, that is only traced and the result stays AGENT_RC_STOPPED.
        if (r == AGENT_RC_STOPPED && !waitDaemonEnd(STOP_END_WAIT))
            TRACE_ERROR(AGENT_CLI, "processCommand: the stopped daemon still holds its lock");
    }
    TRACE_MIN(AGENT_CLI, "processCommand: command %d returned %d", command.row.id, r);
    if (followUp) {
        // The import itself succeeded, and without a running daemon there is nothing to reload, so
        // this counts as success.
        if (r == AGENT_RC_NOT_RUNNING)
            r = AGENT_RC_OK;
        // A failed reload gets its own message and returns the raw code, without going through the
        // mapping table.
        if (r != AGENT_RC_OK) {
            logMessage(messageLogger, 35, nullptr);
            return r;
        }
    }
    // The command id is needed as well as the code, because some rows apply to one command only.
    const AgentReturnMessage* row = agentReturnMessage(r, command.row.id);
    logMessage(messageLogger, agentReturnMessageNumber(row, r),
               row->withName == 1 ? programName : nullptr);
    return agentExitStatus(row, r);
}

// Checks the request in the order its fields are used: the id before it indexes the table, the
// count before it bounds the loop and the copy, and the terminators before a handler treats the
// fields as strings. A refusal is an ordinary result, so handleCLIRequest still sends it to the
// client.
AgentReturnCode executeDaemonCommand(const CliServiceRequest* request) {
    if (request->id < 0 || request->id >= AGENT_CLI_COMMAND_COUNT) {
        TRACE_ERROR(AGENT_CLI, "executeDaemonCommand - unknown command %d", request->id);
        return AGENT_RC_FAILED;
    }
    // Indexing by id needs the table to keep its rows in id order; a row inserted out of place
    // would run the wrong handler.
    const AgentCommandRow& row = agentCommands[request->id];
    // Commands such as `-g` or `-i` are meant for the calling process, so they are refused even if
    // a client sends their id.
    if (row.daemon != 1) {
        TRACE_ERROR(AGENT_CLI, "executeDaemonCommand - command %d runs only in the command line",
                    request->id);
        return AGENT_RC_FAILED;
    }
    if (request->count < 0 || request->count > AGENT_MAX_PARAMS) {
        TRACE_ERROR(AGENT_CLI, "executeDaemonCommand - bad parameter count %d", request->count);
        return AGENT_RC_FAILED;
    }
    // Only the counted fields are checked, and only those are copied below.
    for (int32_t i = 0; i < request->count; i++)
        if (memchr(request->params[i], '\0', AGENT_PARAM_SIZE) == nullptr) {
            TRACE_ERROR(AGENT_CLI, "executeDaemonCommand - parameter %d is not terminated", i);
            return AGENT_RC_FAILED;
        }
    if (!takesParameters(row.id))
        return row.handler(nullptr, 0);
    // The handler gets its own writable copy, since the request is const. Fields beyond the count
    // stay zero: with a count of 3 and 512-byte fields, 1536 bytes are copied and the other seven
    // fields are empty.
    char params[AGENT_MAX_PARAMS][AGENT_PARAM_SIZE];
    memset(params, 0, sizeof params);
    memcpy(params, request->params, static_cast<size_t>(request->count) * AGENT_PARAM_SIZE);
    return row.handler(params, request->count);
}

// Handles one client at a time, so a long handler delays the next client, which waits in the
// listen backlog. The calling loop should go on after any result except AGENT_RC_STOPPED, since a
// failure concerns this one client.
AgentReturnCode handleCLIRequest() {
    CliServiceRequest request;
    memset(&request, 0, sizeof request);
    AgentReturnCode r = waitClientRequest();
    if (r == AGENT_RC_STOPPED) {
        // A stop that came through the pipe runs the same handler as the `-e` command, so both
        // ways of stopping take the same path.
        stopAgentCMD(nullptr, 0);
        return AGENT_RC_STOPPED;
    }
    if (r != AGENT_RC_CHANNEL_DONE)
        return AGENT_RC_CHANNEL_ERROR;
    r = readService(&request);
    // readService has already closed the connection, so no answer can be sent here.
    if (r != AGENT_RC_CHANNEL_DONE)
        return r;
    r = executeDaemonCommand(&request);
    // The stop is not answered: the connection closes when the daemon process ends.
    if (r == AGENT_RC_STOPPED)
        return AGENT_RC_STOPPED;
    AgentReturnCode sent = answService(r);
    // A failed send takes precedence over the command's result, although the command has already
    // run.
    return sent != AGENT_RC_CHANNEL_DONE ? sent : r;
}

AgentReturnCode scheduleCLICommands(CommandHandler handler) {
    // The first run is due 10 s after the call: at scheduler time 1000 it is set for 1010, and the
    // last field repeats it at 10 s intervals.
    CommandDescriptor d{handler, schedulerNow() + CLI_COMMAND_DELAY, 0, CLI_COMMAND_PERIOD};
    // The result tells only whether the run was queued, not how it went; AGENT_RC_SCHEDULED is
    // what the client then reports as message 25 with exit status 0.
    if (pushCLICommand(&d, 0) != QUEUE_OK) {
        TRACE_ERROR(AGENT_CLI, "scheduleCLICommands - the command could not be queued");
        return AGENT_RC_SCHEDULE_FAILED;
    }
    return AGENT_RC_SCHEDULED;
}
