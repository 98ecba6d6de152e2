// The console and standard-error handlers of the logging library: each record, formatted
// by the handler's formatter, goes to standard output or standard error.
#pragma once

struct QulEvent;
struct QulObject;

// Private data: the open flag.
void* QulConsoleHandlerFAllocVars(QulObject* handler);
void QulConsoleHandlerFFreeVars(QulObject* handler, void* data);
// Opens the handler when it is not open: the formatter's header goes to standard output.
void QulConsoleHandlerFOpen(QulObject* handler);
// Closes it: the formatter's trailer goes to standard output.
void QulConsoleHandlerFClose(QulObject* handler);
// For an enabled handler: open it, write the formatted record (at most 4095 bytes) to
// standard output (console) or standard error (stderr handler), then pass the event on to
// the handler's own listeners.
void QulConsoleHandlerFProcess(QulObject* handler, QulEvent* event);
void QulStderrHandlerFProcess(QulObject* handler, QulEvent* event);
