// The logging library's calling surface: one call per record, chosen by level.
//
// Every call takes a logger handle first. Catalogue-message calls take (catalogue name, set,
// message number, default text, typed arguments..., 0); trace calls take (source path,
// function name, line, printf format, typed arguments..., 0). A typed argument is a marker
// word followed by its value (see QulParmType); the list ends with the word 0. A call on a
// null logger, or below the logger's level, does nothing and takes no lock.
#pragma once

#include <cstdarg>
#include <cstdint>

struct QulObject;

typedef int32_t QulLevel;

// Levels; higher is more severe.
enum : QulLevel {
    QUL_LEVEL_ALWAYS = -9999,
    QUL_LEVEL_ALL = 0,
    QUL_LEVEL_DEBUG_MAX = 1000,
    QUL_LEVEL_DEBUG_MID = 2000,
    QUL_LEVEL_DEBUG_MIN = 3000,
    QUL_LEVEL_INFO = 4000,
    QUL_LEVEL_WARN = 5000,
    QUL_LEVEL_ERROR = 6000,
    QUL_LEVEL_FATAL = 7000,
    QUL_LEVEL_OFF = 9999,
};

// Markers of the typed argument lists.
enum QulParmType : int32_t {
    QUL_PARM_END = 0,
    QUL_PARM_PROPERTY = 201, // property name (const char*), then one more typed item
    QUL_PARM_BOOL = 501,     // int-sized word, low byte counts
    QUL_PARM_INT = 502,      // int32_t
    QUL_PARM_LONG = 503,     // 32-bit signed
    QUL_PARM_FLOAT = 504,    // double, narrowed to single precision
    QUL_PARM_DOUBLE = 505,   // double
    QUL_PARM_CHAR = 506,     // int-sized word, low byte
    QUL_PARM_STRING = 507,   // const char* to UTF-8 text
};

// Most items a typed list may carry before its terminating 0.
constexpr int QUL_MAX_TYPED_ITEMS = 63;

// Catalogue messages. Level: Msg always, Info 4000, Warn 5000, Error 6000, Fatal 7000.
void QulLogMsg(QulObject* logger, const char* catalog, int32_t set, int32_t number,
               const char* defaultText, ...);
void QulLogMsgVA(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                 const char* defaultText, va_list args);
void QulLogInfo(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                const char* defaultText, ...);
void QulLogInfoVA(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                  const char* defaultText, va_list args);
void QulLogWarn(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                const char* defaultText, ...);
void QulLogWarnVA(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                  const char* defaultText, va_list args);
void QulLogError(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                 const char* defaultText, ...);
void QulLogErrorVA(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                   const char* defaultText, va_list args);
void QulLogFatal(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                 const char* defaultText, ...);
void QulLogFatalVA(QulObject* logger, const char* catalog, int32_t set, int32_t number,
                   const char* defaultText, va_list args);

// Trace records. Level: DebugMin 3000, DebugMid 2000, DebugMax 1000. Returns 0 for a call
// below the logger's level; any other value carries no meaning.
int QulLogDebugMin(QulObject* logger, const char* srcFile, const char* function, int32_t line,
                   const char* format, ...);
int QulLogDebugMinVA(QulObject* logger, const char* srcFile, const char* function, int32_t line,
                     const char* format, va_list args);
int QulLogDebugMid(QulObject* logger, const char* srcFile, const char* function, int32_t line,
                   const char* format, ...);
int QulLogDebugMidVA(QulObject* logger, const char* srcFile, const char* function, int32_t line,
                     const char* format, va_list args);
int QulLogDebugMax(QulObject* logger, const char* srcFile, const char* function, int32_t line,
                   const char* format, ...);
int QulLogDebugMaxVA(QulObject* logger, const char* srcFile, const char* function, int32_t line,
                     const char* format, va_list args);

// A record without source, always written.
int QulLogText(QulObject* logger, const char* format, ...);
int QulLogTextVA(QulObject* logger, const char* format, va_list args);

// 1 when the logger is present and enabled and `level` passes its level, else 0. No lock.
int QulIsLoggable(QulObject* logger, QulLevel level);
