// The line stream: a read-only Stream over a text file that hands out its lines with every
// white-space character removed.
#pragma once

#include <cstdint>

#include "agent/common/utility/stream.h"

// Characters of a line read at a time; a destination of brel_kcfread holds this many bytes.
constexpr int32_t LINE_STREAM_LINE_SIZE = 1000;

// A closed line stream on the first `pathLength` characters of `path` (open brel_kcfopen, read
// brel_kcfread, write brel_kcfwrite, close brel_kcfclose, no dispose). Returns none when memory
// fails.
Stream* newKerConfFileStream(const char* path, int32_t pathLength);
// Frees the path copy, the context and the record.
void closeKerConfFileStream(Stream* stream);
// Opens the file for reading. Returns STREAM_OK, or STREAM_IO_ERROR.
[[nodiscard]] int32_t brel_kcfopen(void* ctx);
// Reads the next line (at most LINE_STREAM_LINE_SIZE - 1 characters), removes every white-space
// character (the line end included) and copies the rest with a NUL into `dest` (`size` bytes,
// normally LINE_STREAM_LINE_SIZE). Returns the length plus one (1 for an empty or blank line),
// or STREAM_END at the end of the file.
[[nodiscard]] int32_t brel_kcfread(void* ctx, char* dest, int32_t size, int32_t flags);
// The line stream is read-only: always STREAM_IO_ERROR.
int32_t brel_kcfwrite(void* ctx, const char* bytes, int32_t length, int32_t flags);
// Closes the file. Returns the fclose() result.
int32_t brel_kcfclose(void* ctx);
