// A standalone rotating trace writer with two slots (0 and 1), separate from the logging
// library: records "Time: ... ** Thread: ... ** File: ... ** Line: ...", a component and a
// category name, then the text, into "<base>.log", rotated into "<base>-<n>.log".
//
// Each slot is serialised by its own timed mutex; a record that cannot take it within 20 s
// is skipped. Component and category indexes outside the name tables use the last entry.
#pragma once

#include <cstdint>

constexpr int32_t TRACE_WRITER_SLOTS = 2;
constexpr int32_t TRACE_WRITER_LOCK_SECONDS = 20;
constexpr int32_t TRACE_WRITER_DEFAULT_SIZE = 1048576;
constexpr int32_t TRACE_WRITER_DEFAULT_FILES = 6;
constexpr int32_t TRACE_WRITER_COMPONENTS = 14; // 0..13
constexpr int32_t TRACE_WRITER_CATEGORIES = 19; // 0..18

// Initialises the slot and, with a base name (the path without ".log"), opens <base>.log for
// appending. Returns 0, or -1 when the slot or its lock cannot be made.
int32_t startTrace(int32_t slot, const char* baseName);
// Opens another file for appending. Returns 0, or -1 for a bad slot.
int32_t setTraceFile(int32_t slot, const char* baseName);
// Formatter 1 selects the short record header "Time: %s\n".
void setTraceFormatter(int32_t slot, int32_t formatter);
// The slot's level; a level of at most 17 also becomes every component's level.
void setTraceLevel(int32_t slot, int32_t level);
// Size taken when 65536..16777216 (the open file rotates at once when it is that long);
// file count taken when 1..10 (rotating at once when the generation is past it). Return the
// lock's result: 0, 2 time-out, 1 error.
int setTraceSize(int32_t slot, int32_t bytes);
int setNumFiles(int32_t slot, int32_t count);
// Slot 0 is active and its level (the component's level) is at least `level`.
int traceActive(int32_t level);
int traceIsActive(int32_t component, int32_t level);
// One record to slot 0 (outputTrace: component 13, category 18). Return the lock's result.
int traceWrite(const char* srcFile, int32_t line, int32_t component, int32_t category,
               const char* format, ...) __attribute__((format(printf, 5, 6)));
int outputTrace(const char* srcFile, int32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Closes the files of both slots.
void stopTrace();
