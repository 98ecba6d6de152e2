// First-failure capture of the logging library: the message-id filter qul_msgidfilter, the
// capture handler qul_ffdc_trigger_handler and its subclass qul_ffdc_filecopy_handler, which
// copies (or zips) a list of files into "<baseDir>/YYYY.MM.DD/" when a significant message
// is logged, within a disk quota.
//
// A capture never runs without an absolute base directory other than "/"; the quota
// clean-up removes only regular files inside the dated capture directories and never
// follows symbolic links. The zip program must be an absolute path to a regular file owned
// by root (or the effective user) that neither group nor others may write; a zip run counts
// only when it exits 0, and the archive is made private (0600).
#pragma once

#include <cstdint>

struct QulEvent;
struct QulObject;

// Message-id filter. "mode" BLOCK (default) or PASSTHRU (any case; else message 76 and
// BLOCK); "msgIds" patterns separated by blanks, tabs, LF or CR (default "*W *I");
// "msgIdRepeatTime" milliseconds within which a passing id is not passed again.
void* QulMsgIdFilterFAllocVars(QulObject* filter);
void QulMsgIdFilterFFreeVars(QulObject* filter, void* data);
void QulMsgIdFilterFCfgChange(QulObject* filter, const char* property);
// 1 when the event's id passes (see above), else 0. Caches the event's id and updates the
// id's last-seen time.
int QulMsgIdFilterFIsLoggable(QulObject* filter, QulEvent* event);

// 1 when id matches pattern: the pattern's pieces between '*' are found in order, a piece
// at the pattern's start is a prefix, a pattern without '*' must equal the id, and a last
// searched piece must end the id at its first occurrence. No pieces matches everything.
int QulPatternMatch(const char* pattern, const char* id);
// The present texts of texts[0..count) joined with separator (none: nothing between).
// Owned text, none for no memory.
char* QulStrACat(int32_t count, const char* const* texts, const char* separator);

// Capture handlers. Keys: baseDir, maxDiskSpace, triggerFilter, triggerRepeatTime,
// quotaPolicy, firstWarning, secondWarning, warnOnDiskSpace; the file-copy handler adds
// filesToCopy, zipFileName and zipCmdPath. Other names go to the handler base keys.
void* QulFFDCTriggerHandlerFAllocVars(QulObject* handler);
void QulFFDCTriggerHandlerFFreeVars(QulObject* handler, void* data);
void QulFFDCTriggerHandlerFCfgChange(QulObject* handler, const char* property);
// Open: gets the trigger filter (message 151 without a name) and makes the base directory
// (message 152 without one). Close: releases the filter.
void QulFFDCTriggerHandlerFOpen(QulObject* handler);
void QulFFDCTriggerHandlerFClose(QulObject* handler);
void* QulFileCopyHandlerFAllocVars(QulObject* handler);
void QulFileCopyHandlerFFreeVars(QulObject* handler, void* data);
void QulFileCopyHandlerFCfgChange(QulObject* handler, const char* property);
// When the filter passes the event and the last action is older than the repeat interval,
// and the quota allows: copies or zips the listed files into the dated directory (event
// property "ffdcDir"). The event then goes to the handler's listeners.
void QulFileCopyHandlerFProcess(QulObject* handler, QulEvent* event);

// Accessors (under the library lock). Getters give owned copies or values (none or 0
// without private data); setters ignore values their key would refuse.
char* QulFFDCTriggerHandlerGetBaseDir(QulObject* handler);
void QulFFDCTriggerHandlerSetBaseDir(QulObject* handler, const char* dir);
int64_t QulFFDCTriggerHandlerGetMaxDisk(QulObject* handler);
void QulFFDCTriggerHandlerSetMaxDisk(QulObject* handler, int64_t bytes);
QulObject* QulFFDCTriggerHandlerGetFilter(QulObject* handler);
void QulFFDCTriggerHandlerSetFilter(QulObject* handler, QulObject* filter);
char* QulFFDCTriggerHandlerGetFilterName(QulObject* handler);
void QulFFDCTriggerHandlerSetFilterName(QulObject* handler, const char* name);
int64_t QulFFDCTriggerHandlerGetInterval(QulObject* handler);
void QulFFDCTriggerHandlerSetInterval(QulObject* handler, int64_t millis);
char* QulFFDCTriggerHandlerGetQuotaPolicy(QulObject* handler);
void QulFFDCTriggerHandlerSetQuotaPolicy(QulObject* handler, const char* policy);
double QulFFDCTriggerHandlerGetFirstWarning(QulObject* handler);
void QulFFDCTriggerHandlerSetFirstWarning(QulObject* handler, double fraction);
double QulFFDCTriggerHandlerGetSecondWarning(QulObject* handler);
void QulFFDCTriggerHandlerSetSecondWarning(QulObject* handler, double fraction);
char* QulFileCopyHandlerGetFiles(QulObject* handler);
void QulFileCopyHandlerSetFiles(QulObject* handler, const char* files);
char* QulFileCopyHandlerGetZipFile(QulObject* handler);
void QulFileCopyHandlerSetZipFile(QulObject* handler, const char* name);
char* QulFileCopyHandlerGetZipCmdPath(QulObject* handler);
void QulFileCopyHandlerSetZipCmdPath(QulObject* handler, const char* path);
