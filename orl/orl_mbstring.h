// Multibyte characters and strings of a code set: single characters to and from UCS-2, whole
// strings, case-insensitive comparison and case change, and string functions that work on
// whole characters (a copy never splits a character, a search never matches inside one).
// A null code-set handle means the default code set. Invalid bytes count as one-byte
// characters in the searches and comparisons.
#pragma once

#include <cstddef>

#include "orl/orl_codeset.h"
#include "orl/orl_types.h"

struct orl_loc;

// Longest local character written by orl_wctomb, in bytes.
constexpr int ORL_MB_LEN_MAX = 4;

// The byte length of the character at s (within n bytes) and its unit in *out (when not
// null); 0 for the NUL character, -1 when it is invalid, incomplete or needs two units. A
// null s resets the input shift state and returns 1 for the EBCDIC double-byte type, else 0.
int orl_mbtowc(orl_cs* cs, orl_wchar* out, const char* s, size_t n);

// Writes the unit as local bytes (at most ORL_MB_LEN_MAX); returns their number, or -1 when
// the unit cannot be converted on its own (a surrogate in UTF-8 and GB18030). A null out
// resets the output shift state and returns 1 for the EBCDIC double-byte type, else 0.
int orl_wctomb(orl_cs* cs, char* out, orl_wchar c);

// 0 for a NUL byte, 1 in the single-byte code sets, else the byte length of the character at
// s within n bytes (a surrogate pair counts as one character), -1 when it is invalid.
int orl_mblen(orl_cs* cs, const char* s, size_t n);

// Converts text into at most n units; returns the units written without the terminator (n
// when the terminator did not fit), or -1 on an invalid character. A null out counts the
// units the text needs.
int orl_mbstowcs(orl_cs* cs, orl_wchar* out, const char* text, size_t n);

// Converts zero-terminated units into at most n bytes, ending in the initial shift state and
// adding a NUL when room is left; returns the bytes written without it, or -1 when a unit
// cannot be converted on its own. A null out gives the byte length the text needs.
int orl_wcstombs(orl_cs* cs, char* out, const orl_wchar* units, size_t n);

// Case-insensitive comparisons: 0 when equal, else the difference of the first differing
// lowered characters; at the end of either text the difference of the current bytes.
// orl_strnicmp stops once n bytes of s1 are consumed.
int orl_stricmp(orl_cs* cs, orl_loc* loc, const char* s1, const char* s2);
int orl_strnicmp(orl_cs* cs, orl_loc* loc, const char* s1, const char* s2, size_t n);

// Case change in place; a character is replaced only when its mapped unit has the same
// length. An invalid character ends the change. Return text.
char* orl_strlower(orl_cs* cs, orl_loc* loc, char* text);
char* orl_strupper(orl_cs* cs, orl_loc* loc, char* text);

// Copies src into at most n bytes of dst in whole characters. A source shorter than n is
// copied with its terminator; otherwise no terminator is added once the n bytes are used.
char* orl_strncpy(orl_cs* cs, char* dst, const char* src, size_t n);
// Appends src to dst in the same way and terminates (dst must hold n + 1 more bytes).
char* orl_strncat(orl_cs* cs, char* dst, const char* src, size_t n);
// Bytes of the whole characters of s within n bytes.
size_t orl_strnlen(orl_cs* cs, const char* s, size_t n);
// The first (last) character whose first byte is c; c = 0 finds the terminator.
char* orl_strchr(orl_cs* cs, const char* s, int c);
char* orl_strrchr(orl_cs* cs, const char* s, int c);
// Set functions over whole characters compared byte for byte.
size_t orl_strcspn(orl_cs* cs, const char* s, const char* reject);
size_t orl_strspn(orl_cs* cs, const char* s, const char* accept);
char* orl_strpbrk(orl_cs* cs, const char* s, const char* accept);
// Tokens of s (null: continue from *holder) separated by characters of delim.
char* orl_strtok(orl_cs* cs, char* s, const char* delim, char** holder);
// The first occurrence of needle starting at a character boundary.
char* orl_strstr(orl_cs* cs, const char* s, const char* needle);
