// Internal trace of the logging library's portable layer.
#include "quill/src/util/mek_trace.h"

#include <cstdarg>
#include <cstdio>

// Shared by the three trace calls; enter and leave must be paired for the depth to return to its
// earlier value.
int MEK_INTERNAL_TRACE_INDENT = 0;

namespace {

void line(const char* prefix, const char* format, va_list args) {
    // An empty string padded to the indent width gives that many blanks.
    fprintf(stderr, "%*s%s", MEK_INTERNAL_TRACE_INDENT, "", prefix);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
}

} // namespace

void mekIntlTraceEnter(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line("ENTER ", format, args);
    va_end(args);
    MEK_INTERNAL_TRACE_INDENT += 3;
}

void mekIntlTraceLeave(const char* format, ...) {
    // Shrinking before the line is printed puts LEAVE in the same column as its ENTER. The guard
    // keeps an unmatched leave from making the width negative.
    if (MEK_INTERNAL_TRACE_INDENT >= 3)
        MEK_INTERNAL_TRACE_INDENT -= 3;
    va_list args;
    va_start(args, format);
    line("LEAVE ", format, args);
    va_end(args);
}

void mekIntlTracePoint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line("", format, args);
    va_end(args);
}
