// File operations of the logging library's portable layer, on plain descriptors.
//
// A descriptor holder is an int32 the caller keeps (-1 when closed). Paths are localised
// first (every "\" becomes "/", at most MEK_MAX_PATH - 1 characters). Every operation gives
// a MekStatus: kind '-' on success, 'p' with the system error number, 22 for a missing
// argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quill/src/util/mek_status.h"

// Bytes of a path text including its terminator.
constexpr int32_t MEK_MAX_PATH = 255;

struct MekFileInfo {
    int64_t size;
    int64_t changeTime;
    int64_t modifyTime;
    int64_t accessTime;
};

// Opens path with open(2) flags and mode 0600 (MekFileOpenMode: the given mode). Descriptors
// are close-on-exec.
MekStatus MekFileOpen(int32_t* fd, const char* path, int flags);
MekStatus MekFileOpenMode(int32_t* fd, const char* path, int flags, int mode);
// One read or write; the byte count is stored in *count.
MekStatus MekFileRead(int32_t* fd, void* buffer, size_t size, int64_t* count);
MekStatus MekFileWrite(int32_t* fd, const void* data, size_t length, int64_t* count);
// Sets the position (lseek whence).
MekStatus MekFileSeek(int32_t* fd, int64_t offset, int whence);
// Position 0, truncated to 0; 22 when the size is not 0 afterwards.
MekStatus MekFileTrunc(int32_t* fd);
MekStatus MekFileGetSize(int32_t* fd, int64_t* size);
MekStatus MekFileNameGetSize(const char* path, int64_t* size);
// Forces the data to the device.
MekStatus MekFileFlush(int32_t* fd);
// Closes and sets *fd to -1.
MekStatus MekFileClose(int32_t* fd);
MekStatus MekFileNameRemove(const char* path);
MekStatus MekFileNameRename(const char* from, const char* to);
// Sizes and times of path; 22 for a missing or empty path.
MekStatus MekFileNameGetInfo(MekFileInfo* info, const char* path);
// Copy at most size bytes (terminator included) of path into out, "\" turned into "/".
// Returns 1, or 0 for a missing argument or size 0.
int MekFileNameLocalize(const char* path, char* out, size_t size);
int MekFileNameGetNative(const char* path, char* out, size_t size);
