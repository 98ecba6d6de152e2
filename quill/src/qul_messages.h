// Default texts of the logging library's own catalogues "qulmsg" and "qffdcmsg" (set 1),
// which the library reports through its error logger. The tables are generated at build
// time from quill/messages/qul_messages.txt.
#pragma once

#include <cstdint>

// Catalogue name and set of the library's messages.
constexpr const char* QUL_MSG_CATALOG = "qulmsg";
constexpr const char* QFFDC_MSG_CATALOG = "qffdcmsg";
constexpr int32_t QUL_MSG_SET = 1;

// Message numbers the library reports.
enum : int32_t {
    QUL_MSG_NO_LISTENERS = 1,
    QUL_MSG_EMPTY_PROPERTY = 4,
    QUL_MSG_NO_MEMORY = 20,
    QUL_MSG_TOOLKIT_INIT = 50,
    QUL_MSG_PROPS_UNREADABLE = 51,
    QUL_MSG_BAD_ESCAPE = 52,
    QUL_MSG_CORRUPT_OBJECT = 60,
    QUL_MSG_WRONG_CLASS = 61,
    QUL_MSG_UNKNOWN_CLASS = 62,
    QUL_MSG_NO_CLASS = 63,
    QUL_MSG_LIST_UNTERMINATED = 70,
    QUL_MSG_LIST_NO_MARKERS = 71,
    QFFDC_MSG_NO_MEMORY = 10,
};

// The generated tables: entry n is the default text of message n, entry 0 the catalogue's
// name, entries without a message the placeholders "unused000" onwards.
extern const int32_t qulmsgCount;
extern const char* const qulmsgTable[];
extern const int32_t qffdcmsgCount;
extern const char* const qffdcmsgTable[];

// The default text of qulmsg (qffdcmsg) entry `number`; none outside the table.
const char* qulMsgText(int32_t number);
const char* qffdcMsgText(int32_t number);
