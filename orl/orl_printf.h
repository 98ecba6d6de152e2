// The library's printf family: positional ("%1$s") and sequential arguments.
//
// Directives: "%" [position "$"] [flags - + blank # 0 '] [width | * | *n$]
// ["." [precision | * | *n$]] [h | l | ll | L] conversion, with the conversions
// d i o u x X e f g E G c C s S p n %. Both kinds of argument reference may be mixed:
// sequential arguments are counted from the first, independently of explicit positions.
// A negative width from "*" means the "-" flag; a negative precision means none.
// "%n" is accepted and writes nothing. A directive with any other conversion is printed as it
// stands and uses no argument. Floating values print with at most 19 significant digits
// (further digits print as 0), rounded half up on the decimal digits; "'" groups the digits
// of d, u and the integer part of f, g, G by the LC_NUMERIC locale.
//
// The code set converts wide-character arguments only (C, lc, S, ls); all other text is
// output byte for byte. The locale handle is not used.
//
// Every call returns the number of bytes produced (without the terminator), or -1 for a null
// format, stream or buffer, an argument position that no directive uses, a position used by
// directives of incompatible types (fetched as different kinds: 32-bit integer, 64-bit
// integer, double, long double, pointer; or read as narrow and as wide text: "%1$s%o",
// "%s%1$S"), a result longer than INT_MAX, or a failed write (bytes already written stay
// written).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "orl/orl_codeset.h"

struct orl_loc;

// Size in bytes of the buffer through which stream output is written.
constexpr size_t ORL_PRINTF_STREAM_BUFFER = 496;

int orl_printf(orl_cs* cs, orl_loc* loc, const char* format, ...);
int orl_fprintf(orl_cs* cs, orl_loc* loc, FILE* stream, const char* format, ...);
// Writes without a bound: the buffer must hold the whole result. Prefer orl_snprintf.
int orl_sprintf(orl_cs* cs, orl_loc* loc, char* buffer, const char* format, ...);
// Writes at most size - 1 bytes and a NUL (nothing for size 0). Returns the length of the
// whole result, so a result of size or more means the text was cut.
int orl_snprintf(orl_cs* cs, orl_loc* loc, char* buffer, size_t size, const char* format, ...);
int orl_vprintf(orl_cs* cs, orl_loc* loc, const char* format, va_list args);
int orl_vfprintf(orl_cs* cs, orl_loc* loc, FILE* stream, const char* format, va_list args);
int orl_vsprintf(orl_cs* cs, orl_loc* loc, char* buffer, const char* format, va_list args);
int orl_vsnprintf(orl_cs* cs, orl_loc* loc, char* buffer, size_t size, const char* format,
                  va_list args);
