// The agent's logging set-up. Until the file handlers exist, the set-up opens the logging
// library (which reads the properties file) and binds the console and message loggers to a
// console handler, so that messages reach standard output as their bound text and a line
// end; trace loggers stay unbound.
#include "agent/common/trace/logger.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "quill/src/qul_event.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"

QulObject* consoleLogger = nullptr;
QulObject* messageLogger = nullptr;
QulObject* traceErrorLogger = nullptr;
QulObject* traceLoggers[TRACE_COMPONENT_COUNT] = {};

namespace {

// Console records: the bound message text and a line end.
char* MarlFormat(QulObject* formatter, QulEvent* event) {
    char* text = QulBindEventMsg(event, formatter->cls->bind);
    size_t n = FermStringLen(text);
    char* record = static_cast<char*>(FermMemoryMalloc(n + 2));
    if (record != nullptr) {
        memcpy(record, text != nullptr ? text : "", n);
        memcpy(record + n, "\n", 2);
    }
    FermMemoryFree(text);
    return record;
}

QulObject* consoleBoundLogger(const char* name, QulObject* handler) {
    QulObject* logger = QulGetObject(name, "qul_pdlogger");
    QulSetObjProp(logger, "level", "INFO");
    QulAddListener(logger, handler);
    return logger;
}

// Sets every handle to none first, then runs `between`, then drops the handles' holds.
template <class F> void releaseLoggers(F between) {
    std::vector<QulObject*> held;
    for (QulObject** l : {&consoleLogger, &messageLogger, &traceErrorLogger}) {
        held.push_back(*l);
        *l = nullptr;
    }
    for (QulObject*& l : traceLoggers) {
        held.push_back(l);
        l = nullptr;
    }
    between();
    for (QulObject* l : held)
        QulReleaseObject(l);
}

} // namespace

int32_t loggerConfiguration(const char* path, int32_t mode) {
    QulAddFormatterClass("marlFormatter", nullptr, nullptr, nullptr, nullptr, MarlFormat, nullptr,
                         nullptr, nullptr);
    if (QulOpenToolkit(path) == 0)
        return -1;
    releaseLoggers([] {});
    QulObject* formatter = QulGetObject("agentConsoleFormatter", "marlFormatter");
    QulObject* handler = QulGetObject("agentHandler.agentConsoleHandler", "qul_consolehandler");
    QulSetObjProp(handler, "formatterName", "agentConsoleFormatter");
    QulReleaseObject(formatter);
    if (mode != LOGGER_MODE_DAEMON)
        consoleLogger = consoleBoundLogger("agentLogger.agentConsoleLogger", handler);
    messageLogger = consoleBoundLogger("agentLogger.agentMessageLogger", handler);
    QulReleaseObject(handler);
    return 0;
}

int32_t shutDownLogger() {
    // Closed before the holds are dropped: a thread that still logs meets inert objects.
    releaseLoggers(QulCloseToolkit);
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
