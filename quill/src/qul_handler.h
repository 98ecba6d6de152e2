// The handler base of the logging library: the formatter link of every handler, its
// "formatterName" key and the do-nothing defaults of the handler slots.
#pragma once

struct QulEvent;
struct QulObject;

// "formatterName" makes the named object (class from its configured "className") the
// handler's formatter, none when it cannot be made; other names go to the basic object keys.
void QulBasicHandlerFCfgChange(QulObject* handler, const char* property);
// Defaults of the handler slots: they do nothing.
void QulBasicHandlerFProcess(QulObject* handler, QulEvent* event);
void QulBasicHandlerFOpen(QulObject* handler);
void QulBasicHandlerFClose(QulObject* handler);
// The event formatted by the handler's formatter (owned text), none without one.
char* QulHandlerDoFmt(QulObject* handler, QulEvent* event);
// The formatter's header or trailer (owned text), none without one.
char* QulHandlerGetHeader(QulObject* handler);
char* QulHandlerGetTrailer(QulObject* handler);
