// Catalogue messages of the logging library and the renderer of their default texts.
#include "quill/src/qul_i18_msg.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "quill/src/qul_containers.h"
#include "quill/src/qul_lock.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Bytes of console output one record may take.
constexpr size_t LOCAL_OUTPUT_MAX = 4095;

QulParm* newParm(int32_t type) {
    QulParm* p = new (std::nothrow) QulParm{type, 0, 0.0f, 0.0, nullptr};
    return p;
}

int addParm(QulI18Msg* msg, QulParm* p) {
    if (msg == nullptr || p == nullptr) {
        QulFreeParm(p);
        return 0;
    }
    if (msg->parms == nullptr)
        msg->parms = qulIntlAllocParmList();
    int r = qulIntlParmListAppend(msg->parms, p);
    QulFreeParm(p);
    return r;
}

bool isIntConversion(char c) { return strchr("diouxX", c) != nullptr; }
bool isFloatConversion(char c) { return strchr("eEfFgGaA", c) != nullptr; }

// Renders one conversion `directive` (flags, width and precision without length modifiers) of
// parameter p. False when the parameter cannot be rendered by it.
bool renderOne(std::string& out, const std::string& directive, char conv, const QulParm* p) {
    char buf[512];
    buf[0] = '\0';
    std::string f = "%" + directive;
    if (conv == 'c') {
        if (p->type == QUL_PARM_STRING || p->type == QUL_PARM_FLOAT || p->type == QUL_PARM_DOUBLE)
            return false;
        snprintf(buf, sizeof buf, (f + "c").c_str(), p->intValue);
    } else if (isIntConversion(conv)) {
        if (p->type == QUL_PARM_STRING || p->type == QUL_PARM_FLOAT || p->type == QUL_PARM_DOUBLE)
            return false;
        snprintf(buf, sizeof buf, (f + conv).c_str(), p->intValue);
    } else if (isFloatConversion(conv)) {
        double v = p->type == QUL_PARM_FLOAT    ? static_cast<double>(p->floatValue)
                   : p->type == QUL_PARM_DOUBLE ? p->doubleValue
                                                : static_cast<double>(p->intValue);
        snprintf(buf, sizeof buf, (f + conv).c_str(), v);
    } else if (conv == 's') {
        if (p->type == QUL_PARM_STRING && directive.empty()) {
            out += p->text != nullptr ? p->text : "";
        } else if (p->type == QUL_PARM_STRING) {
            snprintf(buf, sizeof buf, (f + "s").c_str(), p->text != nullptr ? p->text : "");
        } else {
            char* text = qulParmToUTF8Str(nullptr, p);
            snprintf(buf, sizeof buf, (f + "s").c_str(), text != nullptr ? text : "");
            FermMemoryFree(text);
        }
    } else {
        return false;
    }
    out += buf;
    return true;
}

} // namespace

QulParm* QulCopyParm(const QulParm* parm) {
    if (parm == nullptr)
        return nullptr;
    QulParm* p = newParm(parm->type);
    if (p == nullptr)
        return nullptr;
    *p = *parm;
    if (parm->text != nullptr && (p->text = FermStringDup(parm->text)) == nullptr) {
        delete p;
        return nullptr;
    }
    return p;
}

void QulFreeParm(QulParm* parm) {
    if (parm == nullptr)
        return;
    FermMemoryFree(parm->text);
    delete parm;
}

int QulCmpParms(const QulParm* a, const QulParm* b) {
    if (a == nullptr || b == nullptr)
        return a == b ? 1 : 0;
    if (a->type != b->type)
        return 0;
    switch (a->type) {
    case QUL_PARM_FLOAT:
        return a->floatValue == b->floatValue ? 1 : 0;
    case QUL_PARM_DOUBLE:
        return a->doubleValue == b->doubleValue ? 1 : 0;
    case QUL_PARM_STRING:
        return FermStringCmp(a->text, b->text) == 0 ? 1 : 0;
    default:
        return a->intValue == b->intValue ? 1 : 0;
    }
}

char* qulParmToUTF8Str(const char* format, const QulParm* parm) {
    if (parm == nullptr)
        return nullptr;
    char buf[512];
    switch (parm->type) {
    case QUL_PARM_BOOL:
    case QUL_PARM_CHAR:
        snprintf(buf, sizeof buf, format != nullptr ? format : "%c", parm->intValue);
        break;
    case QUL_PARM_INT:
    case QUL_PARM_LONG:
        snprintf(buf, sizeof buf, format != nullptr ? format : "%d", parm->intValue);
        break;
    case QUL_PARM_FLOAT:
        snprintf(buf, sizeof buf, format != nullptr ? format : "%f",
                 static_cast<double>(parm->floatValue));
        break;
    case QUL_PARM_DOUBLE:
        snprintf(buf, sizeof buf, format != nullptr ? format : "%f", parm->doubleValue);
        break;
    case QUL_PARM_STRING:
        return FermStringDup(parm->text != nullptr ? parm->text : "");
    default:
        return nullptr;
    }
    return FermStringDup(buf);
}

QulI18Msg* qulIntlAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                              const char* defaultText) {
    QulI18Msg* m = new (std::nothrow)
        QulI18Msg{FermStringDup(catalog), set, number, FermStringDup(defaultText), nullptr, nullptr};
    if (m == nullptr)
        return nullptr;
    if ((catalog != nullptr && m->catalog == nullptr) ||
        (defaultText != nullptr && m->defaultText == nullptr)) {
        qulIntlFreeI18Msg(m);
        return nullptr;
    }
    return m;
}

QulI18Msg* QulAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                          const char* defaultText) {
    QulApiLock lock;
    return lock.held() ? qulIntlAllocI18Msg(catalog, set, number, defaultText) : nullptr;
}

QulI18Msg* qulIntlCopyI18Msg(const QulI18Msg* msg) {
    if (msg == nullptr)
        return nullptr;
    QulI18Msg* m = qulIntlAllocI18Msg(msg->catalog, msg->set, msg->number, msg->defaultText);
    if (m == nullptr)
        return nullptr;
    m->locale = msg->locale;
    if (msg->parms != nullptr && (m->parms = qulIntlCopyParmList(msg->parms)) == nullptr) {
        qulIntlFreeI18Msg(m);
        return nullptr;
    }
    return m;
}

void qulIntlFreeI18Msg(QulI18Msg* msg) {
    if (msg == nullptr)
        return;
    FermMemoryFree(msg->catalog);
    FermMemoryFree(msg->defaultText);
    qulIntlFreeParmList(msg->parms);
    delete msg;
}

void QulFreeI18Msg(QulI18Msg* msg) {
    QulApiLock lock;
    if (lock.held())
        qulIntlFreeI18Msg(msg);
}

int qulIntlAddI18MsgParmBool(QulI18Msg* msg, int value) {
    QulParm* p = newParm(QUL_PARM_BOOL);
    if (p != nullptr)
        p->intValue = static_cast<signed char>(value);
    return addParm(msg, p);
}

int qulIntlAddI18MsgParmChar(QulI18Msg* msg, int value) {
    QulParm* p = newParm(QUL_PARM_CHAR);
    if (p != nullptr)
        p->intValue = static_cast<signed char>(value);
    return addParm(msg, p);
}

int qulIntlAddI18MsgParmInt(QulI18Msg* msg, int32_t value) {
    QulParm* p = newParm(QUL_PARM_INT);
    if (p != nullptr)
        p->intValue = value;
    return addParm(msg, p);
}

int qulIntlAddI18MsgParmLong(QulI18Msg* msg, int32_t value) {
    QulParm* p = newParm(QUL_PARM_LONG);
    if (p != nullptr)
        p->intValue = value;
    return addParm(msg, p);
}

int qulIntlAddI18MsgParmFloat(QulI18Msg* msg, float value) {
    QulParm* p = newParm(QUL_PARM_FLOAT);
    if (p != nullptr)
        p->floatValue = value;
    return addParm(msg, p);
}

int qulIntlAddI18MsgParmDouble(QulI18Msg* msg, double value) {
    QulParm* p = newParm(QUL_PARM_DOUBLE);
    if (p != nullptr)
        p->doubleValue = value;
    return addParm(msg, p);
}

int qulIntlAddI18MsgParmString(QulI18Msg* msg, const char* value) {
    QulParm* p = newParm(QUL_PARM_STRING);
    if (p != nullptr && (p->text = FermStringDup(value != nullptr ? value : "")) == nullptr) {
        QulFreeParm(p);
        return 0;
    }
    return addParm(msg, p);
}

void qulIntlSetI18MsgTxt(QulI18Msg* msg, const char* text) {
    if (msg == nullptr)
        return;
    FermMemoryFree(msg->defaultText);
    msg->defaultText = FermStringDup(text);
}

char* QulAprintf(const char* format, QulParmList* parms) {
    if (format == nullptr)
        return nullptr;
    std::string out;
    int32_t next = 0;
    for (const char* p = format; *p != '\0'; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p++;
            continue;
        }
        const char* start = p + 1;
        const char* q = start;
        int32_t index = next;
        while (*q >= '0' && *q <= '9')
            q++;
        if (*q == '$' && q > start) {
            index = atoi(start) - 1;
            start = q + 1;
        } else {
            next++;
        }
        std::string directive;
        q = start;
        for (; *q != '\0' && strchr("-+ #0123456789.hlLqjzt", *q) != nullptr; q++)
            if (strchr("hlLqjzt", *q) == nullptr)
                directive += *q;
        if (*q == '\0')
            return nullptr;
        p = q;
        if (*q == 'n')
            continue;
        const QulParm* parm = qulIntlParmListGetIndex(parms, index);
        if (parm == nullptr || !renderOne(out, directive, *q, parm))
            return nullptr;
    }
    return FermStringDup(out.c_str());
}

char* qulIntlBindI18Msg(QulI18Msg* msg) {
    if (msg == nullptr)
        return nullptr;
    char* text = QulAprintf(msg->defaultText, msg->parms);
    if (text == nullptr)
        text = FermStringDup(msg->defaultText != nullptr ? msg->defaultText : "");
    return text;
}

char* QulBindI18Msg(QulI18Msg* msg) {
    QulApiLock lock;
    return lock.held() ? qulIntlBindI18Msg(msg) : nullptr;
}

void qulI18PrintUTF8AsLocal(FILE* stream, const char* text) {
    if (stream == nullptr || text == nullptr)
        return;
    fprintf(stream, "%.*s", static_cast<int>(LOCAL_OUTPUT_MAX), text);
}
