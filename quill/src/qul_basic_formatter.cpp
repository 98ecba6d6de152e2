// The basic formatter of the logging library.
#include "quill/src/qul_basic_formatter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "orl/orl_locale.h"
#include "orl/orl_time.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_object.h"
#include "quill/src/util/ferm_string.h"

namespace {

const char* const recordProperties[] = {
    "qul_prop_srcfile", "qul_prop_srcfunction", "qul_prop_srcline", "organization",
    "product",          "component",            "client",           "server",
};

void replaceText(char*& field, char* value) {
    FermMemoryFree(field);
    field = value;
}

// Writes value (not negative) as exactly `width` decimal digits with leading zeros.
char* putDigits(char* out, long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// The local time of a second, kept per thread for the records of the same second. The
// zone the C library last set (tzset) is part of the key, so a new zone is never served the
// old zone's time.
struct LocalSecond {
    time_t seconds = 0;
    const char* zoneNames[2] = {nullptr, nullptr};
    long zoneOffset = 0;
    int zoneDaylight = 0;
    bool valid = false;
    struct tm local = {};
    // The usual text of the second: "YYYY-MM-DD HH:MM:SS." and the zone's "+HH:MM".
    bool textMade = false;
    char secondText[20];
    char zoneText[6];
};
thread_local LocalSecond localSecond;

bool localTime(time_t seconds, struct tm* local) {
    LocalSecond& c = localSecond;
    if (c.valid && c.seconds == seconds && c.zoneNames[0] == tzname[0] &&
        c.zoneNames[1] == tzname[1] && c.zoneOffset == timezone && c.zoneDaylight == daylight) {
        *local = c.local;
        return true;
    }
    c.valid = false;
    c.textMade = false;
    if (localtime_r(&seconds, local) == nullptr)
        return false;
    c.seconds = seconds;
    c.zoneNames[0] = tzname[0];
    c.zoneNames[1] = tzname[1];
    c.zoneOffset = timezone;
    c.zoneDaylight = daylight;
    c.local = *local;
    c.valid = true;
    return true;
}

} // namespace

void QulBasicFormatterFCfgChange(QulObject* formatter, const char* property) {
    if (formatter == nullptr || property == nullptr)
        return;
    if (strcmp(property, "locale") == 0) {
        // Messages are rendered in this locale; the old handle is freed.
        const char* name = qulIntlPeekObjProp(formatter, property);
        if (formatter->locale != nullptr)
            orl_loc_free(static_cast<orl_loc*>(formatter->locale));
        formatter->locale = name != nullptr && name[0] != '\0' ? orl_loc_new(name) : nullptr;
        return;
    }
    bool separator = strcmp(property, "separator") == 0;
    if (!separator && strcmp(property, "dateTimeFormat") != 0) {
        QulBasicObjectFCfgChange(formatter, property);
        return;
    }
    int found = 0;
    char* value = qulIntlGetObjProp(formatter, property, &found);
    replaceText(separator ? formatter->separator : formatter->dateTimeFormat, value);
}

bool qulBasicFormatterDateText(QulObject* formatter, int64_t millis, char* out) {
    time_t seconds = static_cast<time_t>(millis / 1000);
    struct tm local;
    if (!localTime(seconds, &local))
        return false;
    if (formatter != nullptr && formatter->dateTimeFormat != nullptr) {
        // Format and result in UTF-8: the library's strftime runs the C library's in the
        // locale's code set and converts between the two.
        size_t n = orl_strftime(qulI18GetCsUTF8(), nullptr, out, QUL_DATE_TEXT_MAX,
                                formatter->dateTimeFormat, &local);
        out[n] = '\0';
        return true;
    }
    long offset = local.tm_gmtoff / 60;
    int year = local.tm_year + 1900;
    if (millis >= 0 && year >= 1000 && year <= 9999 && labs(offset) / 60 < 100) {
        // The usual case, digit by digit: the same text as the general form below. The
        // second's part is made once per second (localTime kept its time).
        LocalSecond& c = localSecond;
        if (!c.textMade) {
            char* p = putDigits(c.secondText, year, 4);
            *p++ = '-';
            p = putDigits(p, local.tm_mon + 1, 2);
            *p++ = '-';
            p = putDigits(p, local.tm_mday, 2);
            *p++ = ' ';
            p = putDigits(p, local.tm_hour, 2);
            *p++ = ':';
            p = putDigits(p, local.tm_min, 2);
            *p++ = ':';
            p = putDigits(p, local.tm_sec, 2);
            *p = '.';
            p = c.zoneText;
            *p++ = offset < 0 ? '-' : '+';
            p = putDigits(p, labs(offset) / 60, 2);
            *p++ = ':';
            putDigits(p, labs(offset) % 60, 2);
            c.textMade = c.valid;
        }
        memcpy(out, c.secondText, sizeof c.secondText);
        char* p = putDigits(out + sizeof c.secondText, static_cast<long>(millis % 1000), 3);
        memcpy(p, c.zoneText, sizeof c.zoneText);
        p[sizeof c.zoneText] = '\0';
        return true;
    }
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(out, 64, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis % 1000),
             offset < 0 ? '-' : '+', labs(offset) / 60, labs(offset) % 60);
    return true;
}

char* QulBasicFormatterFormatDate(QulObject* formatter, int64_t millis) {
    char text[QUL_DATE_TEXT_MAX];
    return qulBasicFormatterDateText(formatter, millis, text) ? FermStringDup(text) : nullptr;
}

char* QulBasicFormatterFFormat(QulObject* formatter, QulEvent* event) {
    if (formatter == nullptr || event == nullptr || formatter->cls == nullptr ||
        formatter->cls->kind != QUL_KIND_FORMATTER || formatter->cls->bind == nullptr)
        return nullptr;
    const char* separator = formatter->separator != nullptr ? formatter->separator : " ";
    std::string record;
    char* date = QulBasicFormatterFormatDate(formatter, event->time);
    record += date != nullptr ? date : "";
    record += separator;
    FermMemoryFree(date);
    for (const char* name : recordProperties) {
        int found = 0;
        char* value = QulGetEventProp(event, name, &found);
        if (found != 0) {
            record += value;
            record += separator;
        }
        FermMemoryFree(value);
    }
    if (formatter->locale != nullptr)
        qulSetEventLocale(event, formatter->locale);
    char* text = QulBindEventMsg(event, formatter->cls->bind);
    record += text != nullptr ? text : "";
    FermMemoryFree(text);
    record += "\n";
    return FermStringDup(record.c_str());
}

char* QulBasicFormatterFGetHeader(QulObject*) { return nullptr; }

char* QulBasicFormatterFGetTrailer(QulObject*) { return nullptr; }
