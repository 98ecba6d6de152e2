// Catalogue messages of the logging library: the message record QulI18Msg (catalogue, set,
// number, default text, typed parameters, locale), its typed parameters QulParm, binding,
// which renders a message to text, and the library's start and stop of the
// internationalisation library.
//
// Binding: with a catalogue name, the catalogue is opened in the message's locale (none: the
// environment's), and the text of (set, number) is taken in UTF-8, or the default text when
// the catalogue or the message is missing; without a catalogue name the default text is the
// format. The text is formatted with the parameters by the library's printf engine. When
// formatting gives nothing (an unknown directive, a position the message has no parameter
// for, a directive that does not fit its parameter, or an empty result) the default text is
// returned unformatted.
#pragma once

#include <cstdint>
#include <cstdio>

#include "orl/orl_codeset.h"
#include "quill/src/qul_log.h"

struct QulParmList;

struct QulParm {
    int32_t type;     // QulParmType marker 501..507
    int32_t intValue; // bool and char (sign-extended byte), int, long
    float floatValue;
    double doubleValue;
    char* text; // string: owned copy
};

struct QulI18Msg {
    char* catalog; // none: the default text is the format
    int32_t set;
    int32_t number;
    char* defaultText; // owned UTF-8
    QulParmList* parms;
    void* locale; // borrowed orl_loc handle or none
};

// Parameters (no library state, so no lock). Copy gives none for none or no memory;
// QulCmpParms gives 1 when both are none, or both have the same type and value.
QulParm* QulCopyParm(const QulParm* parm);
void QulFreeParm(QulParm* parm);
int QulCmpParms(const QulParm* a, const QulParm* b);
// The parameter as text with the printf `format`, or the default form of its type when none
// ("%c" bool and char, "%d" int and long, "%f" float and double, "%s" string). Owned text,
// none for no parameter. The local form is the same UTF-8 text.
char* qulParmToUTF8Str(const char* format, const QulParm* parm);
char* qulParmToLocalStr(const char* format, const QulParm* parm);

// A new message (texts copied), none for no memory.
QulI18Msg* QulAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                          const char* defaultText);
QulI18Msg* qulIntlAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                              const char* defaultText);
// A deep copy (parameters copied, locale shared).
QulI18Msg* QulCopyI18Msg(const QulI18Msg* msg);
QulI18Msg* qulIntlCopyI18Msg(const QulI18Msg* msg);
void QulFreeI18Msg(QulI18Msg* msg);
void qulIntlFreeI18Msg(QulI18Msg* msg);
// Append one parameter (a string is copied); 1, or 0 for no message or no memory.
int QulAddI18MsgParmBool(QulI18Msg* msg, int value);
int QulAddI18MsgParmChar(QulI18Msg* msg, int value);
int QulAddI18MsgParmInt(QulI18Msg* msg, int32_t value);
int QulAddI18MsgParmLong(QulI18Msg* msg, int32_t value);
int QulAddI18MsgParmFloat(QulI18Msg* msg, float value);
int QulAddI18MsgParmDouble(QulI18Msg* msg, double value);
int QulAddI18MsgParmString(QulI18Msg* msg, const char* value);
int qulIntlAddI18MsgParmBool(QulI18Msg* msg, int value);
int qulIntlAddI18MsgParmChar(QulI18Msg* msg, int value);
int qulIntlAddI18MsgParmInt(QulI18Msg* msg, int32_t value);
int qulIntlAddI18MsgParmLong(QulI18Msg* msg, int32_t value);
int qulIntlAddI18MsgParmFloat(QulI18Msg* msg, float value);
int qulIntlAddI18MsgParmDouble(QulI18Msg* msg, double value);
int qulIntlAddI18MsgParmString(QulI18Msg* msg, const char* value);
// Replace one field (texts copied).
void QulSetI18MsgCat(QulI18Msg* msg, const char* catalog);
void QulSetI18MsgSet(QulI18Msg* msg, int32_t set);
void QulSetI18MsgKey(QulI18Msg* msg, int32_t number);
void QulSetI18MsgTxt(QulI18Msg* msg, const char* text);
void qulIntlSetI18MsgTxt(QulI18Msg* msg, const char* text);
// The locale handle (an orl_loc, borrowed) whose catalogue binding uses.
void qulSetI18MsgLocale(QulI18Msg* msg, void* locale);

// Renders the message as described at the top. Owned text (FermMemoryFree), none for no
// message.
char* QulBindI18Msg(QulI18Msg* msg);
char* qulIntlBindI18Msg(QulI18Msg* msg);
// Formats `format` with the parameter list (argument k is parameter k, from 1). Every
// directive must fit its parameter: integer directives take bool, char, int and long; float
// directives float and double; "%s" any parameter (non-strings in their default form);
// "%n" any. Unreferenced parameters are ignored. None for an invalid format, a missing or
// unfitting parameter, or an empty result.
char* QulAprintf(const char* format, QulParmList* parms);

struct MekStringBuff;
// The same renderings into `out`, which is emptied first and keeps its allocation: the text
// of qulIntlBindI18Msg, or of QulAprintf (false, `out` empty, where that gives none). The
// binding gives false only for no message or no memory.
bool qulIntlBindI18MsgInto(QulI18Msg* msg, MekStringBuff* out);
bool qulAprintfInto(const char* format, QulParmList* parms, MekStringBuff* out);

// Starts the internationalisation library when it is not started and opens the library's
// UTF-8 code set (toolkit open); returns 1. The stop (toolkit close) frees the library's code
// sets and stops the internationalisation library when this start started it; one started
// by the process before is left for the process to stop (its start is not counted).
int qulI18InitOrl();
void qulI18UninitOrl();
// The library's code sets: UTF-8, and the handles kept for the EBCDIC code pages 1047 and
// 37 (never opened: none, which the conversions take as the process default code set).
orl_cs* qulI18GetCsUTF8();
orl_cs* qulI18GetCs1047();
orl_cs* qulI18GetCs37();
// Converted copies (FermMemoryFree) between UTF-8 and those code sets; none for no text or
// no memory.
char* qulI18Str1047ToUTF8(const char* text);
char* qulI18Str37ToUTF8(const char* text);
char* qulI18StrUTF8To1047(const char* text);
char* qulI18StrUTF8To37(const char* text);

// Prints UTF-8 text to stream in the local code set (at most QUL_LOCAL_OUTPUT_MAX bytes of
// output) with "%s".
constexpr int32_t QUL_LOCAL_OUTPUT_MAX = 4095;
void qulI18PrintUTF8AsLocal(FILE* stream, const char* text);
