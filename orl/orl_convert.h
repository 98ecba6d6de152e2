// Conversions between local text in a code set and UTF-8 or UCS-2.
//
// Restartable calls convert as much as fits and advance the caller's positions and counts
// (bytes for local text and UTF-8, units for UCS-2). They return:
//   ORL_CONV_DONE (0)       all input consumed;
//   ORL_CONV_FULL (1)       the output is full; the input position is at the first
//                           character not converted (no partial character is written);
//   ORL_CONV_PARTIAL (2)    the input ends inside a character; the input position is at that
//                           character's first byte or unit.
// A null input position (or a null *in) is the flush call: conversions from local text reset
// the input shift state; conversions into local text reset the output shift state, an
// EBCDIC double-byte code set first writing a shift-in (result 1 when there is no room).
// A character the target cannot represent becomes the substitution character ("?", or 0x6F
// in EBCDIC) and is counted in the handle. A null handle means the default code set.
#pragma once

#include <cstddef>

#include "orl/orl_codeset.h"
#include "orl/orl_types.h"

enum { ORL_CONV_DONE = 0, ORL_CONV_FULL = 1, ORL_CONV_PARTIAL = 2 };

int orl_to_utf8_r(orl_cs* cs, const char** in, size_t* inLeft, char** out, size_t* outLeft);
int orl_from_utf8_r(orl_cs* cs, const char** in, size_t* inLeft, char** out, size_t* outLeft);
int orl_to_ucs2_r(orl_cs* cs, const char** in, size_t* inLeft, orl_wchar** out, size_t* outLeft);
int orl_from_ucs2_r(orl_cs* cs, const orl_wchar** in, size_t* inLeft, char** out, size_t* outLeft);

// One-shot conversions of a whole text into dst (dstSize bytes, or units for UCS-2).
// A srcLen below 0 means a NUL-terminated source (a zero-terminated unit string for
// orl_from_ucs2): one destination byte or unit is kept for the terminator, which is written
// and counted in the result. Returns the number of bytes (units) written; 0 for a dstSize of
// 0. A text that does not fit is cut at a character boundary. Conversions into local text end
// in the initial shift state.
int orl_to_utf8(orl_cs* cs, const char* src, int srcLen, char* dst, int dstSize);
int orl_from_utf8(orl_cs* cs, const char* src, int srcLen, char* dst, int dstSize);
int orl_to_ucs2(orl_cs* cs, const char* src, int srcLen, orl_wchar* dst, int dstSize);
int orl_from_ucs2(orl_cs* cs, const orl_wchar* src, int srcLen, char* dst, int dstSize);

// Allocating conversions: UTF-8 into local text in a new buffer of 2 * n + 1 bytes, and local
// text into UTF-8 in a new buffer of 3 * n + 1 bytes (n = srcLen, or the text's length when
// srcLen is below 0). The result is NUL-terminated; *outLen (when not null) gets the bytes
// written without the terminator. Returns null when no memory. Release with orl_free.
char* orl_fromu_alloc(orl_cs* cs, const char* utf8, int srcLen, int* outLen);
char* orl_tou_alloc(orl_cs* cs, const char* local, int srcLen, int* outLen);
void orl_free(void* buffer);
