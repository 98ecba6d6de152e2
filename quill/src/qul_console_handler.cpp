// The console and standard-error handlers of the logging library.
#include "quill/src/qul_console_handler.h"

#include <cstdio>
#include <new>

#include "quill/src/qul_handler.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_object.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Both handlers share one path: a record for an enabled handler first opens it if needed, then its
// text is written and flushed, and only then do the handler's listeners get the event. The flag
// kept in privateData makes header and trailer alternate: a record after a close brings the header
// again.
struct ConsoleData {
    bool open;
};

// Takes ownership of text and frees it; null, as from a formatter without header or trailer,
// writes nothing.
void print(FILE* stream, char* text) {
    if (text == nullptr)
        return;
    qulI18PrintUTF8AsLocal(stream, text);
    fflush(stream);
    FermMemoryFree(text);
}

void process(QulObject* handler, QulEvent* event, FILE* stream) {
    if (handler == nullptr || !handler->enabled)
        return;
    QulConsoleHandlerFOpen(handler);
    print(stream, QulHandlerDoFmt(handler, event));
    QulBasicObjectFLog(handler, event);
}

} // namespace

void* QulConsoleHandlerFAllocVars(QulObject*) { return new (std::nothrow) ConsoleData{false}; }

void QulConsoleHandlerFFreeVars(QulObject*, void* data) { delete static_cast<ConsoleData*>(data); }

void QulConsoleHandlerFOpen(QulObject* handler) {
    // Without private data, as when the nothrow allocation failed, no header is written, yet
    // process still prints records.
    auto* data = handler != nullptr ? static_cast<ConsoleData*>(handler->privateData) : nullptr;
    if (data == nullptr || data->open)
        return;
    // Set before the header is fetched, so a nested open returns at once.
    data->open = true;
    print(stdout, QulHandlerGetHeader(handler));
}

void QulConsoleHandlerFClose(QulObject* handler) {
    auto* data = handler != nullptr ? static_cast<ConsoleData*>(handler->privateData) : nullptr;
    if (data == nullptr || !data->open)
        return;
    data->open = false;
    print(stdout, QulHandlerGetTrailer(handler));
}

void QulConsoleHandlerFProcess(QulObject* handler, QulEvent* event) {
    process(handler, event, stdout);
}

void QulStderrHandlerFProcess(QulObject* handler, QulEvent* event) {
    process(handler, event, stderr);
}
