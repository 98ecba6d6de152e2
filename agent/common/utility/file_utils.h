// File-system operations used across the agent: modes, copies, removal, renames, directory
// listings and walks, and the test for a file without values.
//
// Failures are traced; results are the codes given with each function.
#pragma once

#include <sys/types.h>

#include "agent/common/utility/list.h"

// Bytes of a listDirectory element (a name of at most 1023 characters and its NUL).
constexpr int DIR_ENTRY_NAME_SIZE = 1024;
// Paths built by the walk are shorter than this many characters.
constexpr int WALK_PATH_LIMIT = 512;
// Paths of moveFile hold at most this many characters.
constexpr int MOVE_PATH_MAX = 255;
// Block size of the copies, in bytes.
constexpr int FILE_COPY_BLOCK = 2048;

// Opens `path` read-only without following a final symbolic link, creating it with mode 0400
// when missing, and sets `mode` on it. Returns 0, or -1 when it cannot be opened or changed.
int brel_chmod(const char* path, mode_t mode);

// Sets mode 0700 on `path` (brel_chmod), then removes it. Returns 0, or -3 when the removal
// fails. A missing file is created and removed again (0).
int brel_fremove(const char* path);

// Renames `from` to `to`, replacing an existing target atomically. Returns 0, or -3.
int brel_frename(const char* from, const char* to);

// Writes all `length` bytes of `data` to `fd`, retrying partial writes and interruptions.
// Returns 1 when everything was written, 0 on a write error.
int brel_write_all(int fd, const char* data, size_t length);

// Copies `source` to `target` in FILE_COPY_BLOCK blocks; the copy gets the source's mode and
// takes the target's place whole once complete (file_replace.h), so a failure leaves an
// existing target as it was. With `overwrite` an existing target (or the file a link there
// points at) is replaced, without it the target must not exist.
// Returns 0; 1 the source cannot be examined; 2 the source (or, with the flag, the target)
// cannot be opened; 3 the target exists or cannot be created (flag clear); 4 read error;
// 5 write error; 6 the target's mode cannot be set.
int brel_fcopy(const char* source, const char* target, int overwrite);

// Copies the file named by the last segment of `path` ("/" or, without one, "\" separated)
// from `sourceDir` into `destDir` (one trailing separator ignored), overwriting. Returns 0,
// also when both directories are the same (nothing copied); -3 when `path` has no separator or
// a path is longer than MOVE_PATH_MAX; else the non-zero result of brel_fcopy.
int moveFile(const char* destDir, const char* path, const char* sourceDir);

// Appends every entry name of `dir` ("." and ".." included) to `list` (elements of
// DIR_ENTRY_NAME_SIZE bytes). Returns 1, or 0 for a missing or empty directory text, a
// directory that cannot be opened, or a failed append.
int listDirectory(const char* dir, List* list);

// Walk callback: (directory, entry name, 1 for a directory, data); 0 ends the walk.
typedef int (*DirEntryCallback)(const char* dir, const char* name, int isDir, void* data);

// Calls `callback` for each entry of `dir` but "." and "..", in listing order; entries whose
// status cannot be read are skipped. With `recursive`, a directory entry is then walked the same
// way; symbolic links are reported as entries of their own and never followed. Returns the last
// callback result (a 0 ends the whole walk), 1 when nothing was called back or `dir` cannot be
// listed, 0 when an entry's path would reach WALK_PATH_LIMIT characters.
int foreachDirEntry(const char* dir, DirEntryCallback callback, void* data, int recursive);

// Walk callback: a file of a directory other than the destination directory `destDir`
// (a const char*) is copied there with moveFile. Returns 1, or 0 when the file's path would
// reach WALK_PATH_LIMIT characters.
int copyFileToDir(const char* dir, const char* name, int isDir, void* destDir);

// Walk callback: removes a file (not a directory) dir "/" name. Returns 1.
int deleteFile(const char* dir, const char* name, int isDir, void* data);

// Replaces in `path` the first occurrence of `oldText` within each FILE_COPY_BLOCK block by
// `newText` (an occurrence across two blocks is not replaced), through a work file that then
// takes the file's place whole with the file's mode (file_replace.h; a symbolic link at the
// path is replaced). Returns 0; 1 the file cannot be examined; 2 it cannot be opened; 3 the
// work file cannot be made; 4 read error; 5 write error of a changed block, or the work file
// cannot be flushed; 6 write error of an unchanged block; 9 the work file cannot be renamed
// over the file. On a failure the file stays as it was and the work file is removed.
int stringReplaceInFile(const char* path, const char* oldText, const char* newText);

// 0 when some line of `path` holds more than white space once "#" and what follows it are cut
// off; 1 otherwise, also for no path, a file that cannot be opened or a memory failure.
int isFileEmpty(const char* path);
