// How the logging library reports its own faults: catalogue messages of "qulmsg" (or
// "qffdcmsg") set 1 sent to the error logger "quill.errorLogger".
//
// These run under the lock their caller already holds and never take it. While the toolkit
// is closed nothing is reported. A report made while the same thread is already reporting
// one is dropped, so a handler that fails on the error logger's own path cannot recurse.
#pragma once

#include <cstdint>

#include "quill/src/qul_log.h"
#include "quill/src/util/mek_status.h"

// Reports qulmsg message `number` with its default text and the typed arguments (ended by 0)
// at `level`.
void qulIntlLogVA(QulLevel level, int32_t number, const char* defaultText, ...);
// The same with the catalogue "qffdcmsg".
void qffdcIntlLogVA(QulLevel level, int32_t number, const char* defaultText, ...);
// Reports a platform error (kind 'p') at WARN as message 0 whose text is the system's text
// for the code (at most 511 bytes). Gives the status back unchanged.
MekStatus QulReportPlatformErr(MekStatus status);
// Returns pointer; reports qffdcmsg message 10 (out of memory) when it is none.
void* qulFFDCCheckPtr(void* pointer);
// Prints qulmsg message `number` (with `parameter` as its text parameter, when given) in the
// local code set and a line end on standard error; used where no logger can take it.
void qulPrintMsgToStderr(int32_t number, const char* parameter);
