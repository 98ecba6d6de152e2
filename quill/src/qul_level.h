// Levels of the logging library: their text form, the "level" key of loggers and level
// filters, and the level filter class's operations.
#pragma once

#include "quill/src/qul_log.h"

struct QulEvent;

// Level of a text, first match wins: none gives -9999; a leading decimal integer (leading
// blanks and a sign allowed) that number; else, comparing the first characters only and
// ignoring case, FATAL 7000, ERROR 6000, WARN 5000, INFO 4000, DEBUG_MIN or MIN 3000,
// DEBUG_MID or MID 2000, DEBUG_MAX or MAX 1000, ALL 0, OFF 9999; anything else -9999.
QulLevel QulGetLevelFromString(const char* text);

// Configuration change of qul_basiclogger (and of the level filter): "level" sets the level
// from its text (an empty text reports message 4 and gives 4000); other names go to the
// basic object keys.
void QulBasicLoggerFCfgChange(QulObject* obj, const char* property);
void QulLevelFilterFCfgChange(QulObject* obj, const char* property);
// 1 when the filter's level is 0, or the event's level is -9999 or at least the filter's;
// 0 when either is missing.
int QulLevelFilterFIsLoggable(QulObject* filter, QulEvent* event);
// For an enabled filter whose class has FIsLoggable and FLog: when FIsLoggable gives 1, FLog
// hands the event to the filter's listeners.
void QulBasicFilterFProcess(QulObject* filter, QulEvent* event);
