// The handler base of the logging library.
#include "quill/src/qul_handler.h"

#include <cstring>

#include "quill/src/qul_lock.h"
#include "quill/src/qul_object.h"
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
