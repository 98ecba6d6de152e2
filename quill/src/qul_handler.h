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
// The formatter's header or trailer (owned text), none without one. Lock-free, for the
// handler classes (the public forms are QulHandlerGetFmtHeader and QulHandlerGetFmtTrailer).
char* QulHandlerGetHeader(QulObject* handler);
char* QulHandlerGetTrailer(QulObject* handler);

// The handler's formatter with one more reference (the caller releases it), none when it has
// none or the object is not a handler.
QulObject* QulHandlerGetFormatter(QulObject* handler);
QulObject* qulIntlHandlerGetFormatter(QulObject* handler);
// Makes formatter (held) the handler's formatter and releases the old one; none leaves the
// handler without one. Returns 1 when set, 0 when the object is not a handler (or the lock
// could not be taken).
int QulHandlerSetFormatter(QulObject* handler, QulObject* formatter);
int qulIntlHandlerSetFormatter(QulObject* handler, QulObject* formatter);
// The formatter's header or trailer (owned text), none when the handler has no formatter or
// the formatter has none; under the library lock.
char* QulHandlerGetFmtHeader(QulObject* handler);
char* QulHandlerGetFmtTrailer(QulObject* handler);
