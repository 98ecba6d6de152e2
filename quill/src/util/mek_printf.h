// The logging library's own printf engine: positional and sequential arguments, a wide range
// of length modifiers and wide-character arguments converted through a code set, appending
// to a MekStringBuff.
//
// A directive is "%", an optional position "n$" (n from 1), flags, a width ("*", "*n$" or a
// number starting with 1 to 9), a precision ("." and "*", "*n$" or a number starting with 1
// to 9; "." followed by anything else gives no precision, ".0" makes the format invalid), a
// length modifier (h hh l ll L I64 j q t z Z) and one of d i o u x X c C s S p n a A e E f F
// g G. "%%" is a literal "%". Any other conversion, an argument position that no directive
// uses, or two directives fetching one position at different widths or reading it as narrow
// and as wide text make the format invalid: nothing is appended and the call returns 0.
//
// Rendering: "p" is lower-case hexadecimal without prefix; "0" never pads strings or
// characters; floating values carry at most 19 significant digits (then "0"s), rounded half
// up, with the locale's decimal point; "F" is "f", and "a"/"A" are "e"/"E" with the letter
// itself as the exponent letter; "'" groups d, u and the integer part of f, F, g and G by the
// locale. "%n" writes nothing and stops the output there, as does a wide character that
// cannot be converted, a field wider than MEK_PRINTF_MAX_FIELD, or a "*" width or precision
// whose position lies outside the arguments; the bytes appended so far stay and their
// number is returned.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "orl/orl_codeset.h"

struct MekStringBuff;

// Flags.
enum : int32_t {
    MEK_PRINTF_LEFT = 1,   // "-"
    MEK_PRINTF_ZERO = 2,   // "0"
    MEK_PRINTF_SIGN = 4,   // "+"
    MEK_PRINTF_SPACE = 8,  // " "
    MEK_PRINTF_ALT = 16,   // "#"
    MEK_PRINTF_GROUP = 32, // "'"
};

// Length modifier codes.
enum : int32_t {
    MEK_LEN_NONE = 0,
    MEK_LEN_L = 10,
    MEK_LEN_LL = 11,
    MEK_LEN_BIG_L = 12,
    MEK_LEN_H = 20,
    MEK_LEN_HH = 21,
    MEK_LEN_I64 = 30,
    MEK_LEN_J = 40,
    MEK_LEN_Q = 50,
    MEK_LEN_T = 60,
    MEK_LEN_Z = 70,
};

// Argument type codes: what a position is fetched as.
enum : int32_t {
    MEK_ARG_NONE = 0,
    MEK_ARG_INT = 10,     // d i c, "*" widths and precisions
    MEK_ARG_SHORT = 11,   // hd
    MEK_ARG_LONG = 12,    // ld
    MEK_ARG_LLONG = 13,   // lld I64d qd
    MEK_ARG_INTMAX = 14,  // jd
    MEK_ARG_UINT = 20,    // o u x X
    MEK_ARG_USHORT = 21,  // h with o u x X
    MEK_ARG_ULONG = 22,   // l with o u x X
    MEK_ARG_ULLONG = 23,  // ll I64 q with o u x X
    MEK_ARG_UINTMAX = 24, // j with o u x X
    MEK_ARG_DOUBLE = 30,  // a A e E f F g G
    MEK_ARG_LDOUBLE = 31, // the same with L
    MEK_ARG_SCHAR = 40,   // hhd
    MEK_ARG_UCHAR = 41,   // hh with o u x X
    MEK_ARG_WCHAR = 42,   // C lc: a UCS-2 unit
    MEK_ARG_POINTER = 50, // p
    MEK_ARG_COUNT = 60,   // n
    MEK_ARG_HCOUNT = 61,  // hn
    MEK_ARG_LCOUNT = 62,  // ln qn
    MEK_ARG_LLCOUNT = 63, // lln I64n
    MEK_ARG_TEXT = 70,    // s, and hhn
    MEK_ARG_WTEXT = 71,   // S ls: UCS-2 text
    MEK_ARG_SIZE = 80,    // zd
    MEK_ARG_USIZE = 81,   // z with o u x X
    MEK_ARG_PTRDIFF = 90, // t with d i o u x X
};

// Most argument positions a format may use.
constexpr int32_t MEK_PRINTF_MAX_ARGS = 1024;
// Widest width or precision, in bytes; a wider field stops the output like "%n".
constexpr int32_t MEK_PRINTF_MAX_FIELD = 1 << 20;

// One argument given as a value record (MekStringBuffPrintfA): the kind says which field
// holds the value. Integers are cut to the width their directive names (32 bits for int,
// short, char, long, size and ptrdiff; 64 for ll, I64, q and j).
enum : int32_t {
    MEK_VALUE_INTEGER = 1,
    MEK_VALUE_FLOATING = 2,
    MEK_VALUE_POINTER = 3,
};
struct MekPrintfValue {
    int32_t kind;
    int64_t integer;
    long double floating;
    const void* pointer;
};

// One literal run or directive of a parsed format.
enum : int32_t { MEK_SEG_TEXT = 1, MEK_SEG_CONV = 2 };
struct MekPrintfSeg {
    int32_t kind;
    int32_t valueIndex;     // -1 none
    int32_t argType;        // MEK_ARG_*
    int32_t flags;          // MEK_PRINTF_*
    int32_t widthIndex;     // -1 none
    int32_t width;          // -1 none
    int32_t precisionIndex; // -1 none
    int32_t precision;      // -1 none
    int32_t length;         // MEK_LEN_*
    char conversion;        // "?" until parsed
    const char* first;      // literal run: first and last byte
    const char* last;
};
struct MekPrintfSegList {
    int32_t count;
    int32_t capacity;
    MekPrintfSeg* items;
};
struct MekPrintfArg {
    int32_t type; // MEK_ARG_*, MEK_ARG_NONE when no directive uses the position
    MekPrintfValue value;
};
struct MekPrintfArgList {
    int32_t count;
    int32_t capacity;
    MekPrintfArg* items;
};

// Parses format into segs and the typed positions into args (both start empty and are freed
// with MekPrintfDiscardLists). 0 for a valid format, nonzero for an invalid one or no memory.
int MekPrintfProcessFmts(const char* format, MekPrintfSegList* segs, MekPrintfArgList* args);
void MekPrintfDiscardLists(MekPrintfSegList* segs, MekPrintfArgList* args);

// Append the formatted text; the code set converts the wide-character arguments (none: the
// default code set). Return the number of bytes appended, 0 for an invalid format or a
// missing buffer or format.
int MekStringBuffPrintf(orl_cs* cs, MekStringBuff* buff, const char* format, ...);
int MekStringBuffPrintfV(orl_cs* cs, MekStringBuff* buff, const char* format, va_list args);
// The arguments as `count` value records in position order; a position at or beyond count,
// or a record whose kind does not fit its directive, makes the format invalid.
int MekStringBuffPrintfA(orl_cs* cs, MekStringBuff* buff, const char* format,
                         const MekPrintfValue* values, int32_t count);
// The same over a format already parsed by MekPrintfProcessFmts, so that a caller that reads
// the positions first parses only once: the values are stored into args, and both lists stay
// the caller's to discard. 0 also for missing lists.
int MekStringBuffPrintfParsed(orl_cs* cs, MekStringBuff* buff, const MekPrintfSegList* segs,
                              MekPrintfArgList* args, const MekPrintfValue* values, int32_t count);
