// Levels of the logging library and the level filter.
#include "quill/src/qul_level.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "quill/src/qul_event.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"

namespace {

// A prefix need only begin the text, so "warning" gives WARN and "Minor" gives DEBUG_MIN, while a
// bare "DEBUG" matches no entry.
struct LevelName {
    const char* prefix;
    QulLevel level;
};

// Compared by their own length against the start of the text, in this order.
const LevelName levelNames[] = {
    {"FATAL", QUL_LEVEL_FATAL},         {"ERROR", QUL_LEVEL_ERROR},
    {"WARN", QUL_LEVEL_WARN},           {"INFO", QUL_LEVEL_INFO},
    {"DEBUG_MIN", QUL_LEVEL_DEBUG_MIN}, {"MIN", QUL_LEVEL_DEBUG_MIN},
    {"DEBUG_MID", QUL_LEVEL_DEBUG_MID}, {"MID", QUL_LEVEL_DEBUG_MID},
    {"DEBUG_MAX", QUL_LEVEL_DEBUG_MAX}, {"MAX", QUL_LEVEL_DEBUG_MAX},
    {"ALL", QUL_LEVEL_ALL},             {"OFF", QUL_LEVEL_OFF},
};

// A leading decimal integer as "%d" reads it.
bool leadingNumber(const char* text, QulLevel* level) {
    // This walk only proves that a digit follows the blanks and sign; strtol then reads again from
    // the start. " -5x" gives -5, while "-x" returns false and leaves *level untouched.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '+' || *p == '-')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    *level = static_cast<QulLevel>(strtol(text, nullptr, 10));
    return true;
}

// Shared by the logger and the level filter, so both read "level" alike. A property without a
// value keeps the current level.
void levelChange(QulObject* obj, const char* property) {
    if (obj == nullptr || property == nullptr)
        return;
    if (strcmp(property, "level") != 0) {
        QulBasicObjectFCfgChange(obj, property);
        return;
    }
    const char* value = qulIntlPeekObjProp(obj, property);
    if (value == nullptr)
        return;
    if (*value == '\0') {
        qulIntlLogVA(QUL_LEVEL_WARN, QUL_MSG_EMPTY_PROPERTY, qulMsgText(QUL_MSG_EMPTY_PROPERTY),
                     QUL_PARM_STRING, property, QUL_PARM_STRING, obj->name, 0);
        obj->level = QUL_LEVEL_INFO;
    } else {
        // Text that is neither a number nor a known name still replaces the level, with -9999.
        obj->level = QulGetLevelFromString(value);
    }
}

} // namespace

QulLevel QulGetLevelFromString(const char* text) {
    if (text == nullptr)
        return QUL_LEVEL_ALWAYS;
    QulLevel level = 0;
    // Numbers need not match a named level: "4500" gives 4500, between INFO and WARN.
    if (leadingNumber(text, &level))
        return level;
    for (const LevelName& n : levelNames)
        if (strncasecmp(text, n.prefix, strlen(n.prefix)) == 0)
            return n.level;
    return QUL_LEVEL_ALWAYS;
}

void QulBasicLoggerFCfgChange(QulObject* obj, const char* property) { levelChange(obj, property); }

void QulLevelFilterFCfgChange(QulObject* obj, const char* property) { levelChange(obj, property); }

int QulLevelFilterFIsLoggable(QulObject* filter, QulEvent* event) {
    if (filter == nullptr || event == nullptr)
        return 0;
    QulLevel level = filter->level;
    // Level 0 also passes negative event levels such as -5, which the comparison below would
    // reject.
    if (level == 0)
        return 1;
    // With a filter level of 5000, an event at 4000 gives 0, while 6000 and -9999 give 1.
    return event->level == QUL_LEVEL_ALWAYS || event->level >= level ? 1 : 0;
}

void QulBasicFilterFProcess(QulObject* filter, QulEvent* event) {
    if (filter == nullptr || !filter->enabled)
        return;
    QulObjClass* cls = filter->cls;
    if (cls == nullptr || cls->kind != QUL_KIND_FILTER || cls->isLoggable == nullptr ||
        cls->log == nullptr)
        return;
    // Only exactly 1 passes; another nonzero result drops the event. A null event is left to
    // isLoggable, which for the level filter answers 0.
    if (cls->isLoggable(filter, event) == 1)
        cls->log(filter, event);
}
