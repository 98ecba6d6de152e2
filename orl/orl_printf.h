// The library's printf family: positional ("%1$s") and sequential arguments.
//
// The code set converts wide-character arguments only; the locale handle is not used.
// Every call returns the number of bytes produced (without the terminator), or -1 for a null
// format, stream or buffer, or a failed write.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "orl/orl_codeset.h"

struct orl_loc;

int orl_printf(orl_cs* cs, orl_loc* loc, const char* format, ...);
int orl_fprintf(orl_cs* cs, orl_loc* loc, FILE* stream, const char* format, ...);
// Writes without a bound: the buffer must hold the whole result.
int orl_sprintf(orl_cs* cs, orl_loc* loc, char* buffer, const char* format, ...);
int orl_vprintf(orl_cs* cs, orl_loc* loc, const char* format, va_list args);
int orl_vfprintf(orl_cs* cs, orl_loc* loc, FILE* stream, const char* format, va_list args);
int orl_vsprintf(orl_cs* cs, orl_loc* loc, char* buffer, const char* format, va_list args);
