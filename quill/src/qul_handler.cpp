// The handler base of the logging library.
#include "quill/src/qul_handler.h"

#include <cstring>

#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_pd_formatter.h"
#include "quill/src/util/ferm_string.h"

namespace {

bool isHandler(QulObject* obj) {
    return obj != nullptr && obj->cls != nullptr && obj->cls->kind == QUL_KIND_HANDLER;
}

QulObjClass* formatterClass(QulObject* handler) {
    if (!isHandler(handler) || handler->formatter == nullptr)
        return nullptr;
    QulObjClass* cls = handler->formatter->cls;
    return cls != nullptr && cls->kind == QUL_KIND_FORMATTER ? cls : nullptr;
}

// True for the built-in formatters, which read only the event, their own configuration and
// thread-safe library state while they format: they may format outside the library lock.
bool formatsOutside(QulObject* formatter) {
    QulObjClass* cls = formatter->cls;
    if (cls == nullptr || cls->kind != QUL_KIND_FORMATTER)
        return false;
    if (cls->format == QulPDXMLFormatterFFormat)
        return formatter->privateData != nullptr && qulPDXMLFormatterFirstPending(formatter) == 0;
    return cls->format == QulBasicFormatterFFormat || cls->format == QulHalTraceFormatterFFormat;
}

// The formatter's record into out: the XML formatter writes there itself.
bool formatInto(QulObject* formatter, QulEvent* event, std::string& out) {
    QulObjClass* cls = formatter->cls;
    if (cls == nullptr || cls->kind != QUL_KIND_FORMATTER || cls->format == nullptr)
        return false;
    if (cls->format == QulPDXMLFormatterFFormat)
        return qulPDXMLFormatterFormatInto(formatter, event, out);
    char* text = cls->format(formatter, event);
    if (text == nullptr)
        return false;
    out.assign(text);
    FermMemoryFree(text);
    return true;
}

} // namespace

void QulBasicHandlerFCfgChange(QulObject* handler, const char* property) {
    if (handler == nullptr || property == nullptr)
        return;
    if (strcmp(property, "formatterName") != 0) {
        QulBasicObjectFCfgChange(handler, property);
        return;
    }
    int found = 0;
    char* name = qulIntlGetObjProp(handler, property, &found);
    QulObject* formatter = found != 0 ? qulIntlGetObject(name, nullptr) : nullptr;
    FermMemoryFree(name);
    QulObject* old = handler->formatter;
    handler->formatter = formatter; // the caller reference becomes the link's
    qulIntlReleaseObject(old);
}

QulObject* qulIntlHandlerGetFormatter(QulObject* handler) {
    return isHandler(handler) ? qulIntlAcquireObject(handler->formatter) : nullptr;
}

QulObject* QulHandlerGetFormatter(QulObject* handler) {
    QulApiLock lock;
    return lock.held() ? qulIntlHandlerGetFormatter(handler) : nullptr;
}

int qulIntlHandlerSetFormatter(QulObject* handler, QulObject* formatter) {
    if (!isHandler(handler))
        return 0;
    // The new one is held first: setting the same formatter again never frees it.
    qulIntlAcquireObject(formatter);
    QulObject* old = handler->formatter;
    handler->formatter = formatter;
    qulIntlReleaseObject(old);
    return 1;
}

int QulHandlerSetFormatter(QulObject* handler, QulObject* formatter) {
    QulApiLock lock;
    return lock.held() ? qulIntlHandlerSetFormatter(handler, formatter) : 0;
}

char* QulHandlerGetFmtHeader(QulObject* handler) {
    QulApiLock lock;
    return lock.held() ? QulHandlerGetHeader(handler) : nullptr;
}

char* QulHandlerGetFmtTrailer(QulObject* handler) {
    QulApiLock lock;
    return lock.held() ? QulHandlerGetTrailer(handler) : nullptr;
}

void QulBasicHandlerFProcess(QulObject*, QulEvent*) {}
void QulBasicHandlerFOpen(QulObject*) {}
void QulBasicHandlerFClose(QulObject*) {}

char* QulHandlerDoFmt(QulObject* handler, QulEvent* event) {
    QulObjClass* cls = formatterClass(handler);
    return cls != nullptr && cls->format != nullptr ? cls->format(handler->formatter, event)
                                                    : nullptr;
}

bool qulHandlerFormatInto(QulObject* handler, QulEvent* event, std::string& out) {
    return formatterClass(handler) != nullptr && formatInto(handler->formatter, event, out);
}

char* QulHandlerGetHeader(QulObject* handler) {
    QulObjClass* cls = formatterClass(handler);
    return cls != nullptr && cls->getHeader != nullptr ? cls->getHeader(handler->formatter)
                                                       : nullptr;
}

char* QulHandlerGetTrailer(QulObject* handler) {
    QulObjClass* cls = formatterClass(handler);
    return cls != nullptr && cls->getTrailer != nullptr ? cls->getTrailer(handler->formatter)
                                                        : nullptr;
}

QulFormatPass::QulFormatPass(QulObject* handler) : handler_(handler), outerMode_(qulLockMode()) {
    // Reports and records reaching handlers inside this pass are formatted under the lock.
    qulSetLockMode(QUL_LOCK_PLAIN);
}

QulFormatPass::~QulFormatPass() {
    qulIntlReleaseObject(formatter_);
    qulSetLockMode(static_cast<QulLockMode>(outerMode_));
}

bool QulFormatPass::formatOutside(QulEvent* event, std::string& out) {
    if (outerMode_ != QUL_LOCK_LOG_CALL || formatter_ != nullptr || !isHandler(handler_) ||
        handler_->formatter == nullptr || !formatsOutside(handler_->formatter))
        return false;
    // The handler is held by the caller, the formatter by the pass.
    formatter_ = qulIntlAcquireObject(handler_->formatter);
    qulAPIMutexUnlock();
    qulFormatLockShared();
    qulSetLockMode(QUL_LOCK_FORMATTING);
    // A public operation may have run between the two locks: the formatter is checked again.
    bool made = formatInto(formatter_, event, out);
    qulSetLockMode(QUL_LOCK_PLAIN);
    qulFormatUnlockShared();
    qulAPIMutexLock();
    return made;
}

bool QulFormatPass::stale() const {
    return formatter_ != nullptr && (!isHandler(handler_) || handler_->formatter != formatter_ ||
                                     qulPDXMLFormatterFirstPending(formatter_) != 0);
}
