// The trace front end: fills in source path, function, line and the typed argument markers,
// so that a call site reads TRACE_MIN(CORE, "loaded %s", conf_file).
//
// Levels: TRACE_MAX (function entry and exit), TRACE_MID (steps), TRACE_MIN (main events);
// TRACE_ERROR reports a failure through Error (component logger and the trace-error logger).
// Components are the names of TraceComponent without the TRC_ prefix. 64-bit integers are
// passed as decimal text: format them with "%s". Secrets are never traced.
#pragma once

#include "agent/common/trace/logger.h"
#include "quill/src/qul_typed_args.h"

namespace kestrun_trace {

template <class... A>
inline int trace(QulLevel level, TraceComponent component, const char* file, const char* func,
                 int line, const char* format, const A&... args) {
    QulObject* logger = traceLoggers[component];
    if (QulIsLoggable(logger, level) == 0)
        return 0;
    auto call = [&](auto... typed) {
        switch (level) {
        case QUL_LEVEL_DEBUG_MAX:
            return QulLogDebugMax(logger, file, func, line, format, typed...);
        case QUL_LEVEL_DEBUG_MID:
            return QulLogDebugMid(logger, file, func, line, format, typed...);
        default:
            return QulLogDebugMin(logger, file, func, line, format, typed...);
        }
    };
    return qul::qulCallTyped(call, args...);
}

template <class... A>
inline int traceError(TraceComponent component, const char* file, const char* func, int line,
                      const char* format, const A&... args) {
    auto call = [&](auto... typed) {
        return Error(traceLoggers[component], file, func, line, format, typed...);
    };
    return qul::qulCallTyped(call, args...);
}

} // namespace kestrun_trace

#define TRACE_MAX(comp, ...)                                                                   \
    ::kestrun_trace::trace(QUL_LEVEL_DEBUG_MAX, TRC_##comp, __FILE__, __func__, __LINE__,      \
                           __VA_ARGS__)
#define TRACE_MID(comp, ...)                                                                   \
    ::kestrun_trace::trace(QUL_LEVEL_DEBUG_MID, TRC_##comp, __FILE__, __func__, __LINE__,      \
                           __VA_ARGS__)
#define TRACE_MIN(comp, ...)                                                                   \
    ::kestrun_trace::trace(QUL_LEVEL_DEBUG_MIN, TRC_##comp, __FILE__, __func__, __LINE__,      \
                           __VA_ARGS__)
#define TRACE_ERROR(comp, ...)                                                                 \
    ::kestrun_trace::traceError(TRC_##comp, __FILE__, __func__, __LINE__, __VA_ARGS__)
