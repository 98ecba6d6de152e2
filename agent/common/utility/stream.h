// The generic byte stream: a context and the operations that move bytes through it.
//
// A user calls open before reading or writing, then close when present, then dispose when
// present; an operation a form does not offer is null. Every caller passes flags 0, except the
// buffered stream's write, which reads them as its mode (buffered_stream.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Codes of the stream operations; reads and writes return a byte count (> 0) or one of these.
enum StreamResult : int32_t {
    STREAM_OK = 0,
    STREAM_IO_ERROR = -3,
    STREAM_END = -6,             // end of the data: the source is used up or the peer closed
    STREAM_TLS_IO_ERROR = -10,   // TLS read or write failed
    STREAM_TLS_OPEN_FAILED = -11,
    STREAM_TLS_HANDSHAKE = -12,  // TLS handshake refused for a particular reason
    STREAM_FILE_MISSING = -15,   // file stream mode 0 on a file that does not exist
};

struct Stream;

typedef int32_t (*StreamOpen)(void* ctx);
typedef int32_t (*StreamRead)(void* ctx, char* buffer, int32_t size, int32_t flags);
typedef int32_t (*StreamWrite)(void* ctx, const char* bytes, int32_t length, int32_t flags);
typedef int32_t (*StreamClose)(void* ctx);
typedef void (*StreamDispose)(Stream* stream);

struct Stream {
    void* ctx;             // owned by the stream's maker
    StreamOpen open;       // 0 on success, a non-zero code on failure
    StreamRead read;       // bytes read (> 0), STREAM_END, or a negative code
    StreamWrite write;     // bytes written, or a negative code
    StreamClose close;     // ends the use of the underlying resource
    StreamDispose dispose; // frees the context and the record
};

// For stream kinds whose context names a file: a new record with a zeroed context of type
// `Ctx` (which has a `char* path` member) holding a copy of the first `pathLength` bytes of
// `path`. Returns null on a bad argument or when memory runs out (nothing is left allocated).
template <class Ctx>
Stream* newPathStream(const char* path, int32_t pathLength) {
    if (path == nullptr || pathLength < 0)
        return nullptr;
    auto* stream = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    auto* ctx = static_cast<Ctx*>(calloc(1, sizeof(Ctx)));
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(pathLength) + 1));
    if (stream == nullptr || ctx == nullptr || copy == nullptr) {
        free(stream);
        free(ctx);
        free(copy);
        return nullptr;
    }
    memcpy(copy, path, static_cast<size_t>(pathLength));
    copy[pathLength] = '\0';
    ctx->path = copy;
    stream->ctx = ctx;
    return stream;
}

// Frees a record made by newPathStream<Ctx>, its context and the path copy (null is ignored).
template <class Ctx>
void freePathStream(Stream* stream) {
    if (stream == nullptr)
        return;
    auto* ctx = static_cast<Ctx*>(stream->ctx);
    if (ctx != nullptr)
        free(ctx->path);
    free(ctx);
    free(stream);
}
