// How the logging library reports its own faults through its error logger.
#include "quill/src/qul_self_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Bytes of a platform error text, terminator excluded.
constexpr size_t PLATFORM_TEXT_MAX = 511;

// One flag per thread, so a report in progress on one thread does not silence another.
thread_local bool reporting = false;

// Builds an event from the catalogue message and passes it straight to the log function of the
// error logger's class. It reads args; the caller ends them.
void report(const char* catalog, QulLevel level, int32_t number, const char* defaultText,
            va_list args) {
    if (reporting)
        return;
    QulReportLock lock;
    // None until an open has finished and again once a close has begun: reports made then are
    // dropped.
    QulObject* logger = qulIntlGetErrorLogger();
    if (logger == nullptr || QulIsLoggable(logger, level) == 0)
        return;
    QulObjClass* cls = logger->cls;
    if (cls == nullptr || cls->kind != QUL_KIND_LOGGER || cls->log == nullptr)
        return;
    // Set before the event is built, so that a fault in building it or in a handler ends at the
    // first test. No return may come between this line and the reset below.
    reporting = true;
    QulEvent* ev = QulVaAllocEvent(level, catalog, QUL_MSG_SET, number, defaultText, args);
    if (ev != nullptr) {
        ev->isMessage = true;
        cls->log(logger, ev);
        QulFreeEvent(ev);
    }
    reporting = false;
}

// The system text of an error number, for both strerror_r variants.
[[maybe_unused]] const char* errorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
// This variant may return a text of its own and leave buffer untouched, so only the result counts.
// The overload is picked by strerror_r's return type.
[[maybe_unused]] const char* errorText(const char* result, const char*) { return result; }

} // namespace

void qulIntlLogVA(QulLevel level, int32_t number, const char* defaultText, ...) {
    va_list args;
    va_start(args, defaultText);
    report(QUL_MSG_CATALOG, level, number, defaultText, args);
    va_end(args);
}

void qffdcIntlLogVA(QulLevel level, int32_t number, const char* defaultText, ...) {
    va_list args;
    va_start(args, defaultText);
    report(QFFDC_MSG_CATALOG, level, number, defaultText, args);
    va_end(args);
}

MekStatus QulReportPlatformErr(MekStatus status) {
    if (status.kind != 'p')
        return status;
    char buffer[256];
    buffer[0] = '\0';
    char text[PLATFORM_TEXT_MAX + 1];
    strncpy(text, errorText(strerror_r(status.code, buffer, sizeof buffer), buffer),
            PLATFORM_TEXT_MAX);
    // strncpy writes no terminator when the text has 511 bytes or more.
    text[PLATFORM_TEXT_MAX] = '\0';
    // The text is the message itself: it goes as the default text, not as a format.
    qulIntlLogVA(QUL_LEVEL_WARN, 0, "%s", QUL_PARM_STRING, text, 0);
    return status;
}

// The pointer is passed through even when it is none, so callers must still test it.
void* qulFFDCCheckPtr(void* pointer) {
    if (pointer == nullptr)
        qffdcIntlLogVA(QUL_LEVEL_ERROR, QFFDC_MSG_NO_MEMORY, qffdcMsgText(QFFDC_MSG_NO_MEMORY),
                       0);
    return pointer;
}

void qulPrintMsgToStderr(int32_t number, const char* parameter) {
    QulI18Msg* msg = qulIntlAllocI18Msg(QUL_MSG_CATALOG, QUL_MSG_SET, number, qulMsgText(number));
    if (parameter != nullptr)
        qulIntlAddI18MsgParmString(msg, parameter);
    char* text = qulIntlBindI18Msg(msg);
    if (text != nullptr) {
        qulI18PrintUTF8AsLocal(stderr, text);
        fputc('\n', stderr);
        fflush(stderr);
    }
    // The bound text is separate from the message, so each is freed on its own.
    FermMemoryFree(text);
    qulIntlFreeI18Msg(msg);
}
