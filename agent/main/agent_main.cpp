// The agent program's entry and start-up: configuration, localisation, logging, working
// directories, then the command line or the daemon, then the clean-up.
#include "agent/main/agent_main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/main/agent_localization.h"
#include "agent/main/agent_paths.h"
#include "agent/main/cert_polling.h"
#include "agent/main/command_line.h"
#include "agent/main/unix/common/daemon.h"

int32_t agentExecType = EXEC_TYPE_CLI;
std::atomic<int32_t> cloneCmdDeleteFiles{0};

namespace {

// Catalogue messages of the start-up.
constexpr int32_t MSG_CONF_FAILED = 27;
constexpr int32_t MSG_LOGGER_FAILED = 28;
constexpr int32_t MSG_CONF_CORRUPT = 30;
constexpr int32_t MSG_COMMAND_DONE = 14;
constexpr int32_t MSG_COMMAND_FAILED = 15;

bool isDaemonChild() {
    return agentExecType == EXEC_TYPE_DAEMON_CHILD;
}

// The program path as given; the start of the daemon replaces it by the executable itself
// (resolveGlobalArgv) before it runs the program again.
void setGlobalArgv(const char* argv0) {
    agentPathCopy(global_argv, sizeof global_argv, argv0 != nullptr ? argv0 : "");
}

// Loads kestrun.ini. Returns true when it is usable; reports the failure otherwise.
bool loadConfiguration() {
    int r = loadConfFile(conf_file, 0, 3);
    if (r == CONF_DEFAULT_USED) {
        if (!isDaemonChild())
            printCatalogMessage(MSG_CONF_CORRUPT);
        return true;
    }
    if (r == CONF_OK)
        return true;
    if (isDaemonChild())
        notifyFatherProc(EXIT_CONF_FAILED);
    else
        printCatalogMessage(MSG_CONF_FAILED);
    deleteConfigurationVariables();
    return false;
}

// A configuration value, or false when the key has none.
bool configValue(int key, char* buffer, size_t size) {
    buffer[0] = '\0';
    return getConfigurationValue(key, buffer, size) == CONF_OK && buffer[0] != '\0';
}

// Returns false when the common log directory does not fit the log paths (traced).
bool applyLogSettings() {
    char value[AGENT_PATH_SIZE];
    bool placed = true;
    if (configValue(CONF_KEY_HALVARD_COMMON_DIR, value, sizeof value)) {
        // A value that fills the buffer may have been cut.
        if (strlen(value) >= sizeof value - 1)
            placed = false;
        else if (isDaemonChild())
            placed = setHalvardCommonDir(value, "trace", "error", "msg", LOGGER_MODE_DAEMON) == 0;
        else
            placed = setHalvardCommonDir(value, "trace_CLI", "error_CLI", "msg_CLI",
                                         LOGGER_MODE_CLI) == 0;
        if (!placed)
            TRACE_ERROR(START_STOP, "halvard_common_dir does not fit the log paths");
    }
    if (configValue(CONF_KEY_TRACE_LEVEL, value, sizeof value))
        confTraceLevel(value);
    if (configValue(CONF_KEY_TRACE_SIZE, value, sizeof value))
        confTraceSize(value);
    if (configValue(CONF_KEY_TRACE_FILES, value, sizeof value))
        confTraceNumber(value, 2);
    if (configValue(CONF_KEY_MSGLOG_FILES, value, sizeof value))
        confMsgLogNumber(value);
    if (configValue(CONF_KEY_MSGLOG_SIZE, value, sizeof value))
        confMsgLogSize(value);
    return placed;
}

// The capture list's extra items: the scanner's ini file and kestrun.ini, quoted.
void prepareCaptureList() {
    std::string extra;
    char ini[AGENT_PATH_SIZE] = "";
    if (getFENNIni(ini, sizeof ini) == 1)
        extra = std::string(" \"") + ini + "\"";
    extra += std::string(" \"") + conf_file + "\"";
    // The list is built in 1024 bytes.
    if (extra.size() > AGENT_PATH_SIZE - 1)
        extra.resize(AGENT_PATH_SIZE - 1);
    setFFDCProperties(uploadDir, scannerDir, extra.c_str());
}

// Traces the command line without the password of -impcert.
void traceCommandLine(int argc, char** argv) {
    std::string line;
    bool impcert = argc > 1 && argv[1] != nullptr && strcmp(argv[1], "-impcert") == 0;
    for (int i = 0; i < argc; i++) {
        if (impcert && i == 3)
            continue;
        if (i > 0)
            line += ' ';
        line += argv[i] != nullptr ? argv[i] : "";
    }
    TRACE_MIN(AGENT_CLI, "%s", line);
}

// The clean-up after -clone; `released` tells whether the localisation and the logging were
// released already. Returns the exit status.
int32_t cloneCleanUp(int32_t status, bool* released) {
    if (deleteCacheUploadFiles() != 0) {
        QulLogMsg(messageLogger, marlagt[0], MARLAGT_SET, MSG_COMMAND_FAILED,
                  marlagt[MSG_COMMAND_FAILED], QUL_PARM_END);
        return 1;
    }
    QulLogMsg(messageLogger, marlagt[0], MARLAGT_SET, MSG_COMMAND_DONE, marlagt[MSG_COMMAND_DONE],
              QUL_PARM_END);
    brelLocalizationFree();
    shutDownLogger();
    *released = true;
    deleteLogAndFfdcFiles();
    return setConfigurationValue(CONF_KEY_AGENTID, "%AGENT_ID") == CONF_OK ? status : 1;
}

} // namespace

int32_t getAgentExecType() {
    return isatty(0) ? EXEC_TYPE_CLI : EXEC_TYPE_DAEMON_CHILD;
}

int kestrunMain(int argc, char** argv) {
    setGlobalArgv(argc > 0 ? argv[0] : nullptr);

    // Only a process without any argument can be the daemon child; on a terminal it starts
    // the daemon as -g does.
    char startOption[] = "-g";
    char* startArgv[] = {argc > 0 ? argv[0] : global_argv, startOption, nullptr};
    agentExecType = EXEC_TYPE_CLI;
    if (argc == 1) {
        agentExecType = getAgentExecType();
        if (agentExecType == EXEC_TYPE_CLI) {
            argc = 2;
            argv = startArgv;
        }
    }

    buildConfFile();
    char defaultTemp[AGENT_PATH_SIZE];
    defaultTempDir(defaultTemp, sizeof defaultTemp);
    if (brel_conf_init(defaultTemp) != CONF_OK) {
        if (isDaemonChild())
            notifyFatherProc(EXIT_CONF_FAILED);
        else
            printCatalogMessage(MSG_CONF_FAILED);
        return EXIT_CONF_FAILED;
    }
    if (!loadConfiguration())
        return EXIT_CONF_FAILED;
    // A rewrite of kestrun.ini cut short by a crash leaves its temporary file behind.
    if (isDaemonChild())
        removeStaleTemporaries(conf_file);

    if (!configValue(CONF_KEY_AGENT_BASE_DIR, baseDir, sizeof baseDir))
        baseDir[0] = '\0';
    if (!configValue(CONF_KEY_AGENT_BASE_DATA_DIR, baseDataDir, sizeof baseDataDir))
        agentPathCopy(baseDataDir, sizeof baseDataDir, baseDir);
    setOrlDir();
    setNlsDir();
    brelLocalizationInit();

    deleteConfigurationVariables();
    if (!loadConfiguration())
        return EXIT_CONF_FAILED;

    char properties[AGENT_PATH_SIZE];
    agentPathCopy(properties, sizeof properties, confDir, "/marllog.properties");
    if (loggerConfiguration(properties, isDaemonChild() ? LOGGER_MODE_DAEMON : LOGGER_MODE_CLI) !=
        0) {
        // The daemon child reports a logging failure as a configuration failure.
        if (isDaemonChild())
            notifyFatherProc(EXIT_CONF_FAILED);
        else
            printCatalogMessage(MSG_LOGGER_FAILED);
        deleteConfigurationVariables();
        brelLocalizationFree();
        return EXIT_LOGGER_FAILED;
    }
    const bool logsPlaced = applyLogSettings();
    TRACE_MIN(START_STOP, "Agent version %s, build level %s", AGENT_RELEASE, KESTRUN_BUILD_LEVEL);

    int32_t status = 0;
    if (!logsPlaced || buildDirs() != 0) {
        if (isDaemonChild())
            notifyFatherProc(EXIT_DIRS_FAILED);
        status = EXIT_DIRS_FAILED;
    } else {
        prepareCaptureList();
        if (isDaemonChild()) {
            status = dispatchService();
            if (status != 0 && status != 20)
                notifyFatherProc(status);
        } else {
            traceCommandLine(argc, argv);
            status = processCommand(argc, argv);
        }
    }

    bool released = false;
    if (cloneCmdDeleteFiles == 1)
        status = cloneCleanUp(status, &released);
    if (!released) {
        brelLocalizationFree();
        shutDownLogger();
    }
    deleteConfigurationVariables();
    return status;
}
