// The log calls of the logging library: the level test without the lock, one event built
// from the typed list, then, under the lock, the event handed to the logger's log operation.
#include "quill/src/qul_log.h"

#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"

namespace {

// The logger's log operation when it is an enabled logger, else none.
QulFLog loggerFLog(QulObject* logger) {
    if (logger == nullptr || !logger->enabled || logger->cls == nullptr ||
        logger->cls->kind != QUL_KIND_LOGGER)
        return nullptr;
    return logger->cls->log;
}

// One record. catalog/set/number are none and 0 for traces; srcFile and function only for
// traces. Returns 0 when the record was below the level or not built.
int logRecord(QulObject* logger, QulLevel level, bool isMessage, const char* catalog,
              int32_t set, int32_t number, const char* text, const char* srcFile,
              const char* function, int32_t line, va_list args) {
    if (QulIsLoggable(logger, level) == 0)
        return 0;
    // The event belongs to this call alone: building it before the lock and freeing it after
    // shortens the wait of the other logging threads. A fault of the typed list is reported
    // under the lock, before the event is logged.
    int32_t fault = 0;
    QulEvent* ev = qulVaAllocEventUnreported(level, catalog, set, number, text, args, &fault,
                                             true); // the texts outlive the call
    if (ev != nullptr) {
        ev->isMessage = isMessage;
        qulSetEventSource(ev, srcFile, function, line);
        // A trace's text has no catalogue and no locale: it is rendered here, before the lock,
        // and the handlers find it made. (A formatter with a locale renders it again.)
        if (catalog == nullptr)
            qulEventBoundText(ev, qulIntlBindI18Msg);
    }
    int logged = 0;
    {
        // The handlers may format outside the lock; see QulLogCallLock.
        QulLogCallLock lock;
        QulFLog log = lock.held() && qulIntlIsToolkitOpen() != 0 ? loggerFLog(logger) : nullptr;
        if (log != nullptr) {
            qulReportTypedListFault(fault);
            if (ev != nullptr) {
                log(logger, ev);
                logged = 1;
            }
        }
    }
    QulFreeEvent(ev);
    return logged;
}

} // namespace

int QulIsLoggable(QulObject* logger, QulLevel level) {
    // Read without the lock: a change made by another thread counts from the next call.
    if (logger == nullptr || !logger->enabled.load(std::memory_order_relaxed))
        return 0;
    QulLevel own = logger->level.load(std::memory_order_relaxed);
    return level == QUL_LEVEL_ALWAYS || own == QUL_LEVEL_ALWAYS || level >= own ? 1 : 0;
}

QulFLog QulLoggerGetFLog(QulObject* obj) {
    QulApiLock lock;
    return lock.held() ? loggerFLog(obj) : nullptr;
}

QulFLog qulIntlLoggerGetFLog(QulObject* obj) { return loggerFLog(obj); }

int QulIsLoggableByFilter(QulObject* filter, QulEvent* event) {
    QulApiLock lock;
    if (!lock.held() || filter == nullptr || event == nullptr || filter->cls == nullptr ||
        filter->cls->kind != QUL_KIND_FILTER || filter->cls->isLoggable == nullptr)
        return 0;
    return filter->cls->isLoggable(filter, event);
}

#define QUL_MSG_CALL(name, level)                                                              \
    void name(QulObject* logger, const char* catalog, int32_t set, int32_t number,           \
              const char* defaultText, ...) {                                                \
        va_list args;                                                                        \
        va_start(args, defaultText);                                                         \
        logRecord(logger, level, true, catalog, set, number, defaultText, nullptr, nullptr,  \
                  0, args);                                                                  \
        va_end(args);                                                                        \
    }                                                                                        \
    void name##VA(QulObject* logger, const char* catalog, int32_t set, int32_t number,       \
                  const char* defaultText, va_list args) {                                   \
        logRecord(logger, level, true, catalog, set, number, defaultText, nullptr, nullptr,  \
                  0, args);                                                                  \
    }

QUL_MSG_CALL(QulLogMsg, QUL_LEVEL_ALWAYS)
QUL_MSG_CALL(QulLogInfo, QUL_LEVEL_INFO)
QUL_MSG_CALL(QulLogWarn, QUL_LEVEL_WARN)
QUL_MSG_CALL(QulLogError, QUL_LEVEL_ERROR)
QUL_MSG_CALL(QulLogFatal, QUL_LEVEL_FATAL)

#define QUL_TRACE_CALL(name, level)                                                            \
    int name(QulObject* logger, const char* srcFile, const char* function, int32_t line,     \
             const char* format, ...) {                                                      \
        va_list args;                                                                        \
        va_start(args, format);                                                              \
        int r = logRecord(logger, level, false, nullptr, 0, 0, format, srcFile, function,    \
                          line, args);                                                       \
        va_end(args);                                                                        \
        return r;                                                                            \
    }                                                                                        \
    int name##VA(QulObject* logger, const char* srcFile, const char* function, int32_t line, \
                 const char* format, va_list args) {                                         \
        return logRecord(logger, level, false, nullptr, 0, 0, format, srcFile, function,     \
                         line, args);                                                        \
    }

QUL_TRACE_CALL(QulLogDebugMin, QUL_LEVEL_DEBUG_MIN)
QUL_TRACE_CALL(QulLogDebugMid, QUL_LEVEL_DEBUG_MID)
QUL_TRACE_CALL(QulLogDebugMax, QUL_LEVEL_DEBUG_MAX)

int QulLogText(QulObject* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = logRecord(logger, QUL_LEVEL_ALWAYS, false, nullptr, 0, 0, format, nullptr, nullptr,
                      0, args);
    va_end(args);
    return r;
}

int QulLogTextVA(QulObject* logger, const char* format, va_list args) {
    return logRecord(logger, QUL_LEVEL_ALWAYS, false, nullptr, 0, 0, format, nullptr, nullptr, 0,
                     args);
}
