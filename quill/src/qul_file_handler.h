// The file handlers of the logging library: the rolling single-process file handler
// qul_filehandler and the multi-process file handler qul_multiproc_filehandler, which
// several processes share through one System V semaphore and roll over by copy and truncate.
//
// Generation k of a file with directory D, base B and extension E is "D/B<k>.E" (no number
// for k = 0, the active file; no ".E" without an extension). The open and close operations
// take no lock: a caller that holds a handler may close it, change "fileName" or
// "filePermission" and open it again while no other thread logs (start-up).
#pragma once

#include <cstdint>

struct QulEvent;
struct QulObject;

// Defaults of a new file handler.
constexpr int32_t QUL_FH_DEFAULT_MAX_BYTES = 1048576;
constexpr int32_t QUL_FH_INVALID_MAX_BYTES = 1024; // a maxFileBytes that is not taken
constexpr int32_t QUL_FH_DEFAULT_MAX_FILES = 3;
constexpr int32_t QUL_FH_DEFAULT_FILE_MODE = 0744;
constexpr int32_t QUL_FH_DEFAULT_DIR_MODE = 0771;
constexpr int32_t QUL_FH_DEFAULT_SEM_KEY = 31821;
// Longest configured file name, in characters.
constexpr int32_t QUL_FH_MAX_NAME = 255;

// Private data of both classes; the free closes an open file first.
void* QulFileHandlerFAllocVars(QulObject* handler);
void QulFileHandlerFFreeVars(QulObject* handler, void* data);
// The file keys fileName, maxFileBytes, maxFileSize, maxFiles, appending, filePermission,
// dirPermission, fileEncoding and MPFileSemKey close the file first (the next record opens
// it again); logInternalErrs does not; other names go to the handler base keys.
void QulFileHandlerFCfgChange(QulObject* handler, const char* property);

// Single process: opens the active file; writes a record whole; closes with the trailer.
// The header is written at every open. Before a record, a full file is rolled over; a file
// that was renamed away or replaced is reopened at the path, found by a check of the path's
// device and inode made at most every 100 ms, before every rollover and after a failed
// write (records written in between go into the renamed file). The handler counts the
// file's size from its open and its own writes: no other process writes the file.
void QulFileHandlerFOpen(QulObject* handler);
void QulFileHandlerFProcess(QulObject* handler, QulEvent* event);
void QulFileHandlerFClose(QulObject* handler);
// Removes the oldest generation and renames each other one to the next number.
void qulFileHandlerDoRollover(QulObject* handler);
// The monotonic clock of the identity checks, in nanoseconds; none restores the system's.
// For tests.
typedef int64_t (*QulMonotonicClock)();
void qulFileHandlerSetMonotonicClock(QulMonotonicClock clock);

// Multi-process: opens the semaphore (once) and the active file for appending, without a
// header; a record is sized, rolled and written under the semaphore; an unopened handler
// drops its records and does not pass them on. Close writes no trailer.
void QulMultiProcFileHandlerFOpen(QulObject* handler);
void QulMultiProcFileHandlerFProcess(QulObject* handler, QulEvent* event);
void QulMultiProcFileHandlerFClose(QulObject* handler);
// Renames generations 1.. onward, copies the active file into generation 1 and empties the
// active file, which keeps its inode.
void qulMultiProcFileHandlerDoRollover(QulObject* handler);
