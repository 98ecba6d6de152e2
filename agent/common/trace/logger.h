// The agent's logging set-up: the process-wide loggers and the calls that configure them.
#pragma once

#include <cstdint>

#include "quill/src/qul_log.h"

struct QulEvent;

// Component indexes of traceLoggers.
enum TraceComponent : int32_t {
    TRC_3RDPARTY = 0,
    TRC_NETWORK = 1,
    TRC_SERVICES = 2,
    TRC_START_STOP = 3,
    TRC_CATALOG = 4,
    TRC_LICENSE = 5,
    TRC_INVENTORY = 6,
    TRC_SYSTEM = 7,
    TRC_CORE = 8,
    TRC_MESSAGE = 9,
    TRC_AGENT_CLI = 10,
    TRC_INSTALL = 11,
};
constexpr int32_t TRACE_COMPONENT_COUNT = 12;

// Process modes of the set-up calls.
enum LoggerMode : int32_t { LOGGER_MODE_CLI = 0, LOGGER_MODE_DAEMON = 1, LOGGER_MODE_INSTALL = 2 };

// Sizes of the set-up's path texts and of the capture file list area.
constexpr int32_t LOGGER_PATH_SIZE = 1024;
constexpr int32_t FILES_TO_COPY_SIZE = 143360;

// Loggers bound by loggerConfiguration; null until then and after shutDownLogger.
extern QulObject* consoleLogger;
extern QulObject* messageLogger;
extern QulObject* traceErrorLogger;
extern QulObject* traceLoggers[TRACE_COMPONENT_COUNT];

// Log paths under the common log directory (empty until setHalvardCommonDir), the configured
// file counts (0 until configured) and the capture file list: items of a blank and a quoted
// path, at most FILES_TO_COPY_SIZE - 1 characters.
extern char halvard_common_dir_for_trace[LOGGER_PATH_SIZE];
extern char halvard_common_dir_for_message[LOGGER_PATH_SIZE];
extern char halvard_common_dir_for_trace_error[LOGGER_PATH_SIZE];
extern char halvard_common_dir_for_ffdc[LOGGER_PATH_SIZE];
extern int32_t traceNumberOfFiles;
extern int32_t traceErrorNumberOfFiles;
extern int32_t messageNumberOfFiles;
extern char filesToCopy[FILES_TO_COPY_SIZE];

// Opens the logging library with the properties file `path` (none: built-in defaults) and
// binds the loggers for `mode`. Returns 0 when ready, -1 on failure: the file is unreadable,
// or it gives no class to the console logger or the message logger (the toolkit is closed
// again).
int32_t loggerConfiguration(const char* path, int32_t mode);

// Opens the library with the properties file, binds the loggers and wires the daemon
// listeners (no formatter classes, defaults or host name). 0, or -1 when it cannot open.
int32_t loggerCustomConfiguration(const char* path);

// Closes the logging library; the loggers become null. Returns the library's result.
int32_t shutDownLogger();

// Points the log files of `mode` at the common log directory `commonDir`, with the given base
// names (none: "trace", "error", "msg"). Returns 0, or 1 (traced, nothing changed) when a log
// path under the directory would not fit in LOGGER_PATH_SIZE.
[[nodiscard]] int32_t setHalvardCommonDir(const char* commonDir, const char* traceName, const char* errorName,
                         const char* msgName, int32_t mode);

// Apply one configuration value each (trace_level, trace_size, trace_files, msglog_size,
// msglog_files); `traceErrorCount` is the trace-error file count.
void confTraceLevel(const char* text);
void confTraceSize(const char* text);
void confTraceNumber(const char* text, int32_t traceErrorCount);
void confMsgLogSize(const char* text);
void confMsgLogNumber(const char* text);

// Re-applies the trace level, trace size and message size after a reload. Returns 0.
int32_t loggerReload(const char* level, const char* traceSize, const char* msgSize);

// Prepares the first-failure capture list. Returns 0, or 1 when the capture objects are missing.
int32_t setFFDCProperties(const char* uploadDir, const char* scannerDir, const char* extra);

// The capture file list and the capture directory text.
const char* getFilesToCopy();
const char* getHalvardCommonDirForFfdc();

// Binds traceLoggers[index] to "agentLogger.agentTraceLogger" + suffix (qul_pdlogger).
void initComponentTrace(int32_t index, const char* suffix);
// The held qul_pdlogger of name, created when missing.
QulObject* logCustomComponent(const char* name);

// Records of the agent's formatter classes: marlMinimalisticFormatter gives
// "Millis=<ms> (<date>)\n<text>\n\n", marlFormatter "<text>\n". Owned text, or none without a
// formatter of kind 104 with a binder, or without an event.
char* MarlMinimalisticFormat(QulObject* formatter, QulEvent* event);
char* MarlFormat(QulObject* formatter, QulEvent* event);

// Writes a failure record at DEBUG_MIN to `logger` and then to traceErrorLogger (trace-call
// arguments). Returns the second call's result.
int Error(QulObject* logger, const char* srcFile, const char* function, int32_t line,
          const char* format, ...);
