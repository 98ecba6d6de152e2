// Log calls of the logging library. Until the library's objects and handlers exist, a
// catalogue message on any logger is rendered from its default text to standard output and
// trace records are dropped.
#include "quill/src/qul_log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Parm {
    int32_t type;
    long long i;
    double d;
    const char* s;
};

std::vector<Parm> readTypedList(va_list args) {
    std::vector<Parm> parms;
    for (int n = 0; n < QUL_MAX_TYPED_ITEMS; n++) {
        int32_t marker = va_arg(args, int32_t);
        if (marker == QUL_PARM_END)
            break;
        bool property = marker == QUL_PARM_PROPERTY;
        if (property) {
            (void)va_arg(args, const char*);
            marker = va_arg(args, int32_t);
        }
        Parm p{marker, 0, 0.0, nullptr};
        switch (marker) {
        case QUL_PARM_BOOL:
        case QUL_PARM_CHAR:
        case QUL_PARM_INT:
        case QUL_PARM_LONG:
            p.i = va_arg(args, int32_t);
            break;
        case QUL_PARM_FLOAT:
        case QUL_PARM_DOUBLE:
            p.d = va_arg(args, double);
            break;
        case QUL_PARM_STRING:
            p.s = va_arg(args, const char*);
            break;
        case 1000: case 2000: case 3000: case 4000: case 5000: case 6000: case 7000:
        case 9999: case -9999:
            continue;
        default:
            return parms;
        }
        if (!property)
            parms.push_back(p);
    }
    return parms;
}

// Renders printf directives, positional (%1$s) or in order, one parameter each.
std::string render(const char* text, const std::vector<Parm>& parms) {
    std::string out;
    size_t next = 0;
    for (const char* p = text; *p != '\0'; p++) {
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
        size_t index = next;
        while (*q >= '0' && *q <= '9')
            q++;
        if (*q == '$' && q > start) {
            index = static_cast<size_t>(atoi(start)) - 1;
            start = q + 1;
        } else {
            q = start;
            next++;
        }
        q = start;
        while (*q != '\0' && strchr("-+ #0123456789.hlLqjzt", *q) != nullptr)
            q++;
        if (*q == '\0')
            break;
        std::string spec = "%" + std::string(start, q) ;
        std::string flags;
        for (char c : spec)
            if (c != 'h' && c != 'l' && c != 'L' && c != 'q' && c != 'j' && c != 'z' && c != 't')
                flags += c;
        char buf[512] = "";
        const Parm* parm = index < parms.size() ? &parms[index] : nullptr;
        char conv = *q;
        if (parm != nullptr) {
            if (strchr("diouxXc", conv) != nullptr)
                snprintf(buf, sizeof buf, (flags + (conv == 'c' ? "c" : std::string("ll") + conv)).c_str(),
                         conv == 'c' ? static_cast<int>(parm->i) : parm->i);
            else if (strchr("eEfFgG", conv) != nullptr)
                snprintf(buf, sizeof buf, (flags + conv).c_str(), parm->d);
            else if (conv == 's')
                snprintf(buf, sizeof buf, (flags + "s").c_str(), parm->s != nullptr ? parm->s : "");
        }
        out += buf;
        p = q;
    }
    return out;
}

void printMessage(QulObject* logger, const char* defaultText, va_list args) {
    if (logger == nullptr || defaultText == nullptr)
        return;
    std::string text = render(defaultText, readTypedList(args));
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

} // namespace

#define QUL_MSG_CALL(name)                                                                     \
    void name(QulObject* logger, const char* catalog, int32_t set, int32_t number,           \
              const char* defaultText, ...) {                                                \
        va_list args;                                                                        \
        va_start(args, defaultText);                                                         \
        name##VA(logger, catalog, set, number, defaultText, args);                           \
        va_end(args);                                                                        \
    }                                                                                        \
    void name##VA(QulObject* logger, const char*, int32_t, int32_t, const char* defaultText, \
                  va_list args) {                                                            \
        printMessage(logger, defaultText, args);                                             \
    }

QUL_MSG_CALL(QulLogMsg)
QUL_MSG_CALL(QulLogInfo)
QUL_MSG_CALL(QulLogWarn)
QUL_MSG_CALL(QulLogError)
QUL_MSG_CALL(QulLogFatal)

#define QUL_TRACE_CALL(name)                                                                   \
    int name(QulObject* logger, const char* srcFile, const char* function, int32_t line,     \
             const char* format, ...) {                                                      \
        va_list args;                                                                        \
        va_start(args, format);                                                              \
        int r = name##VA(logger, srcFile, function, line, format, args);                     \
        va_end(args);                                                                        \
        return r;                                                                            \
    }                                                                                        \
    int name##VA(QulObject*, const char*, const char*, int32_t, const char*, va_list) {      \
        return 0;                                                                            \
    }

QUL_TRACE_CALL(QulLogDebugMin)
QUL_TRACE_CALL(QulLogDebugMid)
QUL_TRACE_CALL(QulLogDebugMax)

int QulLogText(QulObject* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = QulLogTextVA(logger, format, args);
    va_end(args);
    return r;
}

int QulLogTextVA(QulObject*, const char*, va_list) { return 0; }

int QulIsLoggable(QulObject* logger, QulLevel) { return logger != nullptr ? 1 : 0; }
