// The agent's logging set-up: the process-wide loggers and the calls that configure them.
#pragma once

#include <cstdint>

#include "quill/src/qul_log.h"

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

// Loggers bound by loggerConfiguration; null until then and after shutDownLogger.
extern QulObject* consoleLogger;
extern QulObject* messageLogger;
extern QulObject* traceErrorLogger;
extern QulObject* traceLoggers[TRACE_COMPONENT_COUNT];

// Opens the logging library with the properties file `path` (none: built-in defaults) and
// binds the loggers for `mode`. Returns 0 when ready, -1 on failure (file unreadable).
int32_t loggerConfiguration(const char* path, int32_t mode);

// Closes the logging library; the loggers become null. Returns the library's result.
int32_t shutDownLogger();

// Points the log files of `mode` at the common log directory `commonDir`, with the given base
// names (none: "trace", "error", "msg").
void setHalvardCommonDir(const char* commonDir, const char* traceName, const char* errorName,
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

// Writes a failure record at DEBUG_MIN to `logger` and then to traceErrorLogger (trace-call
// arguments). Returns the second call's result.
int Error(QulObject* logger, const char* srcFile, const char* function, int32_t line,
          const char* format, ...);
