// The file stream: a Stream over a file descriptor.
#pragma once

#include <cstdint>

#include "agent/common/utility/stream.h"

// Open modes of a file stream.
enum FileStreamMode : int32_t {
    FILE_STREAM_EXISTING = 0, // read and write an existing file
    FILE_STREAM_RECREATE = 2, // remove the file, create it anew and append to it
};

// A closed file stream on the first `pathLength` characters of `path` with the operations
// below and dispose closeFileStream. Returns none when memory fails.
Stream* newFileStream(const char* path, int32_t pathLength, int32_t mode);

// Opens the file. FILE_STREAM_EXISTING opens it read-write: STREAM_FILE_MISSING when it does
// not exist, the system error number on another failure. FILE_STREAM_RECREATE removes it,
// then creates it exclusively without following a symbolic link, for appending:
// STREAM_IO_ERROR on failure. Any other mode gives STREAM_IO_ERROR. After a successful open the
// file's mode is 0644. Returns STREAM_OK.
[[nodiscard]] int32_t brel_fopen(void* ctx);
// Reads up to `size` bytes. Returns the count, STREAM_END at the end, STREAM_IO_ERROR.
[[nodiscard]] int32_t brel_fread(void* ctx, char* buffer, int32_t size, int32_t flags);
// Writes all `length` bytes, adding them to the written total. Returns the count, or
// STREAM_IO_ERROR.
[[nodiscard]] int32_t brel_fwrite(void* ctx, const char* bytes, int32_t length, int32_t flags);
// Closes the descriptor (set to -1). Returns the close() result.
int32_t brel_fclose(void* ctx);
// Frees the path copy, the context and the record. Does not close the descriptor.
void closeFileStream(Stream* stream);
