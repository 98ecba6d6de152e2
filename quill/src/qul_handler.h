// The handler base of the logging library: the formatter link of every handler, its
// "formatterName" key and the do-nothing defaults of the handler slots.
#pragma once

#include <string>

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
// The same written into out (replaced): an XML formatter's record without a copy. False when
// there is none.
bool qulHandlerFormatInto(QulObject* handler, QulEvent* event, std::string& out);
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

// One handler's pass over an event, made in the handler's process operation under the library
// lock; inside it, reports and nested records are formatted under the lock.
// formatOutside writes the event formatted by the handler's formatter into out (as
// qulHandlerFormatInto) with the library lock released meanwhile and the format lock held
// shared, when the pass belongs to a log call and the formatter is a built-in one that
// formats so; otherwise it formats nothing, and formatted() stays false. It returns whether
// a text was made. After it, the caller reads the handler's state
// again: other threads ran meanwhile (its private data is gone when the toolkit closed).
// stale() is true when a text made outside must be made again under the lock: the handler's
// formatter changed, or its next record is the first one after a header.
class QulFormatPass {
public:
    explicit QulFormatPass(QulObject* handler);
    ~QulFormatPass();
    QulFormatPass(const QulFormatPass&) = delete;
    QulFormatPass& operator=(const QulFormatPass&) = delete;
    bool formatOutside(QulEvent* event, std::string& out);
    bool formatted() const { return formatter_ != nullptr; }
    bool stale() const;

private:
    QulObject* handler_;
    QulObject* formatter_ = nullptr; // held from formatOutside to the end of the pass
    int outerMode_;
};
