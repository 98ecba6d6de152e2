// Default texts of the logging library's own catalogues "qulmsg" and "qffdcmsg" (set 1),
// which the library reports through its error logger. The tables and the names of the
// message numbers (QUL_MSG_* for qulmsg, QFFDC_MSG_* for qffdcmsg, in
// qul_message_numbers.h) are generated at build time from quill/messages/qul_messages.txt.
#pragma once

#include <cstdint>

#include "quill/src/qul_message_numbers.h"

// Catalogue name and set of the library's messages.
constexpr const char* QUL_MSG_CATALOG = "qulmsg";
constexpr const char* QFFDC_MSG_CATALOG = "qffdcmsg";
constexpr int32_t QUL_MSG_SET = 1;

// The generated tables: entry n is the default text of message n, entry 0 the catalogue's
// name, entries without a message the placeholders "unused000" onwards.
extern const int32_t qulmsgCount;
extern const char* const qulmsgTable[];
extern const int32_t qffdcmsgCount;
extern const char* const qffdcmsgTable[];

// The default text of qulmsg (qffdcmsg) entry `number`; none outside the table.
const char* qulMsgText(int32_t number);
const char* qffdcMsgText(int32_t number);
