// Internal trace of the logging library's portable layer: indented lines on standard error.
#pragma once

// Blanks in front of the next internal trace line.
extern int MEK_INTERNAL_TRACE_INDENT;

// "ENTER " + the text, then the indentation grows by 3.
void mekIntlTraceEnter(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The indentation shrinks by 3, then "LEAVE " + the text.
void mekIntlTraceLeave(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text alone.
void mekIntlTracePoint(const char* format, ...) __attribute__((format(printf, 1, 2)));
