// The agent's logging set-up. Until the logging library's handlers exist, the set-up checks
// that the properties file is readable and binds placeholder loggers, so that messages reach
// standard output through the library's log calls and traces are dropped.
#include "agent/common/trace/logger.h"

#include <cstdio>

QulObject* consoleLogger = nullptr;
QulObject* messageLogger = nullptr;
QulObject* traceErrorLogger = nullptr;
QulObject* traceLoggers[TRACE_COMPONENT_COUNT] = {};

namespace {
// Stand-in handles: non-null, never dereferenced by the placeholder log calls.
char consoleHandle;
char messageHandle;
} // namespace

int32_t loggerConfiguration(const char* path, int32_t mode) {
    if (path != nullptr) {
        FILE* f = fopen(path, "r");
        if (f == nullptr) {
            fprintf(stderr, "QUL0051E The log manager could not read the properties file %s.\n",
                    path);
            return -1;
        }
        fclose(f);
    }
    consoleLogger = mode == LOGGER_MODE_DAEMON ? nullptr
                                               : reinterpret_cast<QulObject*>(&consoleHandle);
    messageLogger = reinterpret_cast<QulObject*>(&messageHandle);
    return 0;
}

int32_t shutDownLogger() {
    consoleLogger = nullptr;
    messageLogger = nullptr;
    traceErrorLogger = nullptr;
    for (QulObject*& l : traceLoggers)
        l = nullptr;
    return 0;
}

void setHalvardCommonDir(const char*, const char*, const char*, const char*, int32_t) {}
void confTraceLevel(const char*) {}
void confTraceSize(const char*) {}
void confTraceNumber(const char*, int32_t) {}
void confMsgLogSize(const char*) {}
void confMsgLogNumber(const char*) {}
int32_t loggerReload(const char*, const char*, const char*) { return 0; }
int32_t setFFDCProperties(const char*, const char*, const char*) { return 0; }

int Error(QulObject* logger, const char* srcFile, const char* function, int32_t line,
          const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    QulLogDebugMinVA(logger, srcFile, function, line, format, args);
    int r = QulLogDebugMinVA(traceErrorLogger, srcFile, function, line, format, again);
    va_end(again);
    va_end(args);
    return r;
}
