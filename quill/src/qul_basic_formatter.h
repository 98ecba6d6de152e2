// The basic formatter of the logging library: one text line per record, "<date> <fields>
// <message>\n" with a configurable separator and date form.
#pragma once

#include <cstddef>
#include <cstdint>

struct QulEvent;
struct QulObject;

// "separator" and "dateTimeFormat" set the formatter's fields, "locale" the locale messages
// are rendered in (the old handle freed); other names go to the basic object keys.
void QulBasicFormatterFCfgChange(QulObject* formatter, const char* property);
// The record: the date, then each present event property of qul_prop_srcfile,
// qul_prop_srcfunction, qul_prop_srcline, organization, product, component, client and
// server, each followed by the separator (one blank by default), then the message text and
// "\n". None without a formatter class with a binder, or without an event.
char* QulBasicFormatterFFormat(QulObject* formatter, QulEvent* event);
// Header and trailer: none.
char* QulBasicFormatterFGetHeader(QulObject* formatter);
char* QulBasicFormatterFGetTrailer(QulObject* formatter);
// The date text of `millis`, in local time: with the formatter's date-time format its
// strftime text (at most 128 bytes), else the default form "2008-03-14 09:26:53.058+01:00".
char* QulBasicFormatterFormatDate(QulObject* formatter, int64_t millis);
// The same text into `out`, which has room for QUL_DATE_TEXT_MAX bytes; false when the
// local time cannot be had.
constexpr size_t QUL_DATE_TEXT_MAX = 128;
bool qulBasicFormatterDateText(QulObject* formatter, int64_t millis, char* out);
