// The buffered stream: a block buffer in front of another Stream.
//
// Reads copy out of the buffer and refill it from the inner stream when it runs out; writes
// collect bytes and flush them to the inner stream when the buffer is full (or grow it). The
// status is sticky: once an end or error code has been seen it stays until a reset.
#pragma once

#include <cstdint>

#include "agent/common/utility/stream.h"

struct BufferedStream {
    char* data;         // capacity + 1 bytes, the last one always NUL
    int32_t pos;        // next byte to read, or next free byte when writing
    int32_t blockCount;
    int32_t capacity;   // block size times block count
    int32_t stored;     // bytes held in the buffer
    Stream* inner;      // borrowed
    int32_t status;     // 0, or the first end or error code seen
};

// Refill modes.
enum BufferRefillMode : int32_t {
    BUFFER_REFILL_RESET = 15,   // drop the buffer and read up to the capacity
    BUFFER_REFILL_COMPACT = 31, // keep the unread bytes, move them to the front, read behind
};
// Write mode of writeBufferStr that grows the buffer instead of flushing it.
constexpr int32_t BUFFER_WRITE_GROW = 1;
// Mode of tokenizeStream that leaves the token unread.
constexpr int32_t TOKEN_KEEP_POSITION = 63;

// Results of tokenizeStream (besides the stream codes of a failed refill).
enum TokenizeResult : int32_t {
    TOKEN_SECOND_DELIMITER = 1,
    TOKEN_FIRST_DELIMITER = 2,
    TOKEN_NO_DATA = 0,          // the refill read nothing: status set to STREAM_END
    TOKEN_TOO_LONG = -1,        // the token does not fit the token buffer
    TOKEN_NOT_FOUND = -2,       // no delimiter in the buffered bytes after one refill
};

// A buffer of `blockSize` times `blockCount` bytes over `inner`, whose open is called. Returns
// none when memory fails or the open fails ("ERROR - Init stream").
BufferedStream* initBufferStream(int32_t blockSize, int32_t blockCount, Stream* inner);
// Frees the buffer, calls the inner stream's close when present and frees the record; the
// inner record stays the caller's.
void closeBufferedStream(BufferedStream* bs);
// Empties the buffer and clears the status. Returns 0.
int32_t resetBufferedStream(BufferedStream* bs);
int32_t getStoredBytes(const BufferedStream* bs);
int32_t getStreamStatus(const BufferedStream* bs);

// BUFFER_REFILL_RESET or BUFFER_REFILL_COMPACT (which returns -1 when the buffer holds bytes
// none of which has been read yet); any other mode returns 0. A positive read result is added
// to the stored bytes. Returns the inner read result.
[[nodiscard]] int32_t refillBufferedStream(BufferedStream* bs, int32_t mode);
// Writes every stored byte through the inner stream; on success the buffer is emptied. Returns
// the bytes written, or the inner write's result (<= 0) when it fails.
[[nodiscard]] int32_t flushBufferedStream(BufferedStream* bs);
// Copies up to `count` bytes to `dest`. Returns the bytes copied, or the status when none
// could be copied (STREAM_END at the end of the data, a negative code after an error).
[[nodiscard]] int32_t readBufferStr(BufferedStream* bs, char* dest, int32_t count, int32_t flags);
// Takes `length` bytes. In BUFFER_WRITE_GROW mode a full buffer doubles its capacity; in any
// other mode it is flushed first. Returns the bytes taken (0 for a length <= 0), or the failed
// flush's result when none were taken.
[[nodiscard]] int32_t writeBufferStr(BufferedStream* bs, const char* bytes, int32_t length,
                                     int32_t mode);
// Scans the unread bytes for the first place where one of the delimiters ends (the second one
// tested first) and copies the bytes before it, NUL-terminated, into `token` (`tokenSize`
// bytes). The position moves past the delimiter, or in TOKEN_KEEP_POSITION mode stays at the
// token's start. A miss refills once in BUFFER_REFILL_COMPACT mode and scans again. Returns a
// TokenizeResult, or the refill's negative code (then also the status).
[[nodiscard]] int32_t tokenizeStream(BufferedStream* bs, const char* first, const char* second,
                                     char* token, int32_t tokenSize, int32_t mode);
