// Catalogue messages of the logging library: the message record QulI18Msg (catalogue, set,
// number, default text, typed parameters), its typed parameters QulParm, and binding, which
// renders a message to text.
//
// Catalogue look-up is not wired yet: every message renders its default text with its
// positional parameters, here and nowhere else.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quill/src/qul_log.h"

struct QulParmList;

struct QulParm {
    int32_t type; // QulParmType marker 501..507
    int32_t intValue;   // bool and char (sign-extended byte), int, long
    float floatValue;
    double doubleValue;
    char* text;         // string: owned copy
};

struct QulI18Msg {
    char* catalog;     // none: the default text is the format
    int32_t set;
    int32_t number;
    char* defaultText; // owned UTF-8
    QulParmList* parms;
    void* locale;      // borrowed locale handle or none
};

// Parameters (no library state, so no lock). Copy gives none for none or no memory;
// QulCmpParms gives 1 when both are none, or both have the same type and value.
QulParm* QulCopyParm(const QulParm* parm);
void QulFreeParm(QulParm* parm);
int QulCmpParms(const QulParm* a, const QulParm* b);
// The parameter as text with the printf `format`, or the default form of its type when none
// ("%c" bool and char, "%d" int and long, "%f" float and double, "%s" string). Owned text.
char* qulParmToUTF8Str(const char* format, const QulParm* parm);

// A new message (texts copied), none for no memory.
QulI18Msg* qulIntlAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                              const char* defaultText);
QulI18Msg* QulAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                          const char* defaultText);
// A deep copy (parameters copied, locale shared).
QulI18Msg* qulIntlCopyI18Msg(const QulI18Msg* msg);
void qulIntlFreeI18Msg(QulI18Msg* msg);
void QulFreeI18Msg(QulI18Msg* msg);
// Append one parameter; 1, or 0 for no message or no memory.
int qulIntlAddI18MsgParmBool(QulI18Msg* msg, int value);
int qulIntlAddI18MsgParmChar(QulI18Msg* msg, int value);
int qulIntlAddI18MsgParmInt(QulI18Msg* msg, int32_t value);
int qulIntlAddI18MsgParmLong(QulI18Msg* msg, int32_t value);
int qulIntlAddI18MsgParmFloat(QulI18Msg* msg, float value);
int qulIntlAddI18MsgParmDouble(QulI18Msg* msg, double value);
int qulIntlAddI18MsgParmString(QulI18Msg* msg, const char* value);
// Replace the default text (copied).
void qulIntlSetI18MsgTxt(QulI18Msg* msg, const char* text);

// Renders the message: its default text formatted with its parameters (positional %1$s or
// in order). A format that names a parameter the message lacks, or a conversion the
// renderer does not know, gives the default text unformatted; %n writes nothing. Owned text
// (FermMemoryFree), none for no message.
char* qulIntlBindI18Msg(QulI18Msg* msg);
char* QulBindI18Msg(QulI18Msg* msg);
// Formats `format` with the parameter list; none when the format cannot be rendered.
char* QulAprintf(const char* format, QulParmList* parms);

// Prints UTF-8 text to stream in the local code set (at most 4095 bytes) with "%s".
void qulI18PrintUTF8AsLocal(FILE* stream, const char* text);
