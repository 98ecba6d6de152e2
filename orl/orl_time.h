// Time formatting and parsing by the operating system's locale, for text in any code set.
#pragma once

#include <cstddef>
#include <ctime>

#include "orl/orl_codeset.h"

struct orl_loc;

// The operating system's strftime for a format and result in cs (null: the default code set).
// A handle of the operating system's locale code set formats directly; any other handle has
// the format converted into that code set and the result converted back. The locale handle
// is not used. Returns the length written without the terminator, or 0 when the result does
// not fit in size bytes, the format is null or empty, or no memory.
size_t orl_strftime(orl_cs* cs, orl_loc* loc, char* buffer, size_t size, const char* format,
                    const struct tm* time);

// The operating system's strptime for text and format in cs. Returns null on failure; on
// success, for a handle of the operating system's locale code set the position after the
// parsed text, for any other handle `text` itself (the parse ran on a converted copy).
const char* orl_strptime(orl_cs* cs, orl_loc* loc, const char* text, const char* format,
                         struct tm* time);
